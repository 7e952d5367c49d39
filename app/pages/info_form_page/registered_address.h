#pragma once

#include <QString>

class ChinaRegions;

// The registered address as the form edits it: three region names and the street part.
struct RegisteredAddressParts {
    QString province;
    QString city;
    QString district;
    QString detail;

    bool operator==(const RegisteredAddressParts &) const = default;
};

// Finds the province, city and district named in a one-line address and leaves the rest as the
// detail. When several names of a level occur, the one that starts earliest wins (the longest among
// those), so a street named after another place ("吉林路") does not pull the address there.
RegisteredAddressParts splitRegisteredAddress(const QString &text, const ChinaRegions &regions);

// Joins the trimmed parts without separators; a city equal to its province (the municipalities)
// is written once.
QString composeRegisteredAddress(const RegisteredAddressParts &parts);

// Province, city, district and detail are all non-blank.
bool isCompleteRegisteredAddress(const RegisteredAddressParts &parts);
