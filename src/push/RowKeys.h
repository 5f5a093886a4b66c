// The one key format of a plant row: its key columns as read by a push's selection. The same key is
// named in one text for people (the journal, the parked list, health, --journal, --release), kept
// with its column kinds in the parked list, and turned back into the SQL test that finds the row
// exactly as it was read (the mark, the parked rows left out).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dbutil/OdbcQuery.h"

namespace vestrel {

// The values a statement binds, in the order its tests were composed: marker name and value.
using TMarkParams = std::vector<std::pair<std::string, TParamValue>>;

// The key of a row as people are shown it and type it: its key columns joined by "/" ("FID/PNO"
// for a pot).
std::string RowKey(const std::vector<TField>& key);

// Whether asked names the row known as rowKey: the same key, case ignored, or, for a kind whose
// first key part names a group of rows (firstPartNamesGroup: a pot's order, GKJL_FID), that part
// alone (all the group's rows).
bool KeyNamesRow(bool firstPartNamesGroup, const std::string& rowKey, const std::string& asked);

// A row's key columns as the parked list keeps them (each with its kind, so the row is found as
// the mark finds it), and back.
std::string ParkedFields(const std::vector<TField>& key);
std::vector<TField> FieldsOfParked(const std::string& text);

// The test that finds a row by one key column, exactly as the key was read: "column IS NULL" for a
// NULL key, else "column=:marker" with the value added to params in its own type (an integer as an
// integer, an approximate number as a double, everything else, GUIDs included, as the driver's
// text).
std::string KeyTest(const std::string& column, const std::string& marker, const TField& key, TMarkParams& params);

// The test that finds exactly the given rows (one vector of key fields per row) by the columns
// (column name, marker prefix: the marker is the prefix + the row's index), their values added to
// params: "(row 0) or (row 1) or ...".
std::string RowsTest(const std::vector<std::pair<std::string, std::string>>& columns,
                     const std::vector<std::vector<TField>>& keys, TMarkParams& params);

// "(a) or (b) or ..." of the terms, each "(...)" added by OrSql as the statements do.
std::string OrOfTerms(const std::vector<std::string>& terms);

// Sets the statement's text on the command, then binds params (setting the text forgets them).
void SetStatement(TOdbcQuery& command, const std::string& sql, const TMarkParams& params);

}  // namespace vestrel
