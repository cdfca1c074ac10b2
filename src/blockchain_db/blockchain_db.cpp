#include "blockchain_db/blockchain_db.h"

namespace nodara {

DB_EXCEPTION::DB_EXCEPTION(const char* message) : m_message(message) {}

DB_EXCEPTION::~DB_EXCEPTION() = default;

const char* DB_EXCEPTION::what() const noexcept { return m_message.c_str(); }

BlockchainDB::~BlockchainDB() = default;

}  // namespace nodara
