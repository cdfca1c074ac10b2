// The check of an existing store's data file before LMDB maps it.
//
// LMDB maps data.mdb and reads its pages straight from the map: a page the
// header names but the file no longer holds (a disk that filled, a copy that
// stopped, a file truncated by hand) faults with SIGBUS on first touch, and a
// writable map in the fastest sync mode would even extend the file with zeros
// first. So before LMDB opens the file this check reads, with plain reads and
// never through a map, what the open itself touches: both header (meta) pages,
// the catalogue of named tables with each table's root page, and the list of
// free pages that every write transaction consults. It then makes sure the
// file is as long as the header promises and that the last page in use still
// holds a page (a file cut short and padded back with zeros fails here), and
// that the list of free pages names no page twice and none the check read as
// live (LMDB would hand it out to the next write and overwrite it).
//
// A file longer than the header needs is sound: a writable map grows the file
// to the map size ahead of use. Pages inside the tables are not walked (that
// would read the whole chain at every start); LMDB reports those it finds
// damaged when they are read.
#pragma once

#include <string>

namespace nodara {
namespace lmdb_file_check {

// Throws DB_OPEN_FAILURE naming `data_file` and what is wrong with it when the
// file exists and is not whole; returns when it is whole or does not exist (a
// new store). Reads only: the file is never changed. `previous_snapshot`
// checks the older of the two snapshots, the one a salvage open uses.
void check_data_file(const std::string& data_file, bool previous_snapshot);

}  // namespace lmdb_file_check
}  // namespace nodara
