#pragma once

#include "settings/AppSettings.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>
#include <variant>

// Every stored setting once: its name, the field that holds it, its default,
// its range and its store. LoadSettings, SaveSettings, `larkvault config`
// and the settings dialogs all read this table; a new setting is one row.
struct SettingRow {
    enum Store {
        Registry,   // the key "Software\\Larkvault"
        ConfigFile, // the settings file "config" of the user folder
    };
    enum Absent {
        AbsentIsZero,    // a settings file without the name gives "" or 0
        AbsentIsDefault, // added later: files of earlier versions keep the default
    };
    using Field = std::variant<QString StoredSettings::*, int StoredSettings::*,
                               unsigned StoredSettings::*, std::int64_t StoredSettings::*>;

    const char *name;
    Store store;
    Field field;
    // The value when the store cannot be read, as the store writes it.
    const char *defaultText;
    // Numbers: the range a change must keep (min > max: no range).
    std::int64_t min = 1;
    std::int64_t max = 0;
    Absent absent = AbsentIsZero;
    // Texts: the values allowed, separated by "|" ("" among them when the
    // text may be empty); null for any text.
    const char *choices = nullptr;
    // For `larkvault config` and the dialogs: what the value means.
    const char *help = "";

    QString Name() const { return QString::fromLatin1(name); }
    bool IsText() const { return std::holds_alternative<QString StoredSettings::*>(field); }
    bool IsTime() const { return std::holds_alternative<std::int64_t StoredSettings::*>(field); }
};

class SettingsTable
{
public:
    static std::span<const SettingRow> Rows();
    // The row of a name (exact), or null.
    static const SettingRow *Find(const QString &name);
    // The names of one store, in table order (the order a new settings file
    // lists them).
    static QStringList Names(SettingRow::Store store);

    // The value as its store writes it: texts as they are, numbers and
    // times in decimal.
    static QString Get(const StoredSettings &settings, const SettingRow &row);
    // Takes a value as the stores read it: texts as they are, numbers by a
    // plain decimal conversion (leading blanks, a sign, the digits up to the
    // first other character; nothing numeric gives 0). No range check.
    static void Load(StoredSettings &settings, const SettingRow &row, const QString &text);
    // A change from a person: checks the value against the row (whole
    // decimal number within the range, one of the choices, a text the
    // settings file can carry) and sets it. False with error (for the user)
    // when it does not fit; nothing changes then.
    static bool Set(StoredSettings &settings, const SettingRow &row, const QString &text,
                    QString &error);
    // Every row's default.
    static void SetDefaults(StoredSettings &settings, SettingRow::Store store);

    // The plain decimal conversion of Load, limited to [low, high].
    static std::int64_t Decimal(const QString &text, std::int64_t low, std::int64_t high);
};
