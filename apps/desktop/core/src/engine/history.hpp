#pragma once
// The history operations of the engine (Engine members, defined in
// history.cpp): search, clearing and the CSV export. They run the store's
// statements under the database mutex; clearing then drops finished handles
// from the transfer table, never holding both locks. Errors are the store's.
#include "db/db.hpp"
#include "db/history_csv.hpp"
