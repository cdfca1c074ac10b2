// The exception family every failure of the chain database leaves as. Each
// class derives directly from DB_EXCEPTION, so catching DB_ERROR does not
// catch BLOCK_DNE or its other siblings; catching DB_EXCEPTION catches them all.
// DB_WRITE_FAILURE and DB_DAMAGED alone are kinds of DB_ERROR: the first was
// one before it had a name of its own, and damage is a failure of the store.
// Each says whose failure it is, for its catchers to switch on.
#pragma once

#include <exception>
#include <string>

#include "nodara_basic/failure_kind.h"

namespace nodara {

class DB_EXCEPTION : public std::exception {
 public:
  // The text is copied; a null pointer gives an empty message.
  explicit DB_EXCEPTION(const char* message);
  explicit DB_EXCEPTION(const std::string& message);
  DB_EXCEPTION(const DB_EXCEPTION&) = default;
  DB_EXCEPTION& operator=(const DB_EXCEPTION&) = default;
  ~DB_EXCEPTION() override;
  const char* what() const noexcept override;
  // The asker's, unless a class below says otherwise: a record missing or
  // already there, a misuse.
  virtual failure_kind kind() const noexcept { return failure_kind::sender; }

 private:
  std::string m_message;
};

#define KAVREL_DB_EXCEPTION_CLASS(name)                                  \
  class name : public DB_EXCEPTION {                                     \
   public:                                                               \
    explicit name(const char* message) : DB_EXCEPTION(message) {}        \
    explicit name(const std::string& message) : DB_EXCEPTION(message) {} \
  }

// A storage or consistency failure without a more precise class: an LMDB
// error, a stored blob that does not parse, batch misuse, a store not open.
KAVREL_DB_EXCEPTION_CLASS(DB_ERROR);
// A read or write transaction cannot be started, stopped or aborted.
KAVREL_DB_EXCEPTION_CLASS(DB_ERROR_TXN_START);
// The store cannot be opened (already open, directory or table refused).
KAVREL_DB_EXCEPTION_CLASS(DB_OPEN_FAILURE);
KAVREL_DB_EXCEPTION_CLASS(BLOCK_DNE);
// The block to add does not have the top block as its parent.
KAVREL_DB_EXCEPTION_CLASS(BLOCK_PARENT_DNE);
KAVREL_DB_EXCEPTION_CLASS(BLOCK_EXISTS);
KAVREL_DB_EXCEPTION_CLASS(TX_DNE);
KAVREL_DB_EXCEPTION_CLASS(TX_EXISTS);
KAVREL_DB_EXCEPTION_CLASS(OUTPUT_DNE);
// The key image to add is already recorded as spent.
KAVREL_DB_EXCEPTION_CLASS(KEY_IMAGE_EXISTS);

#undef KAVREL_DB_EXCEPTION_CLASS

// A write the store could not make because of the machine it runs on: its
// file system refused the write (no space left, an I/O error) or its map is
// full and cannot grow. The data written is not at fault, so whoever sent it
// is not to blame; the message says what the store lacks. Nothing of the
// failed transaction is kept.
class DB_WRITE_FAILURE : public DB_ERROR {
 public:
  explicit DB_WRITE_FAILURE(const std::string& message) : DB_ERROR(message) {}
  failure_kind kind() const noexcept override { return failure_kind::store_failed; }
};

// The store is damaged where a read looked: a record that does not lie in its
// page or in the file (lmdb_record_bounds.h), a stored block that does not
// parse or hashes to another id than the one recorded for it
// (stored_block.h). Said where it is found (store_damage.h); its callers
// refuse what they were asked for as they refuse what is not there, since
// nothing of it can be served.
class DB_DAMAGED : public DB_ERROR {
 public:
  explicit DB_DAMAGED(const std::string& message) : DB_ERROR(message) {}
  failure_kind kind() const noexcept override { return failure_kind::store_damaged; }
};

}  // namespace nodara
