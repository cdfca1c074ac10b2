// The portable storage against an independent model written from the format's
// description alone (tests/models/portable_storage_model.py). The model makes
// random documents in the binary form, the JSON its writer makes of each, JSON
// texts for the reader, and each relay notification with random values; we
// load and store each the way the node does, and the model checks every output
// against its own reading: typed values equal, JSON byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "support/scratch_files.h"
#include "nodara_protocol/defs/nodara_protocol_defs.h"
#include "storages/portable_storage.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

using lattis::serialization::portable_storage;

// One script serves both ends of the test: its gen command fills a folder with inputs, its check
// command reads that folder again after the node's outputs are written beside them.
const char* const model = "portable_storage_model.py";

// False means the storage could not be encoded, and then no file is created at path.
bool write_binary(const portable_storage& storage, const std::string& path) {
  lattis::byte_stream stream;
  if (!storage.store_to_binary(stream)) return false;
  test_support::write_file(path, std::string(reinterpret_cast<const char*>(stream.data()), stream.size()));
  return true;
}

// False means the reader refused the bytes, which the test prints without failing on the spot.
bool read_binary(portable_storage& storage, const std::string& path) {
  return storage.load_from_binary(lattis::strspan(test_support::read_file(path)));
}

// Loads the notification from the document and stores it into a fresh one.
template <typename Message>
bool relay_through(portable_storage& received, portable_storage& sent) {
  // Value-initialised, so plain fields the document leaves out are stored as zeros and not as
  // leftover memory. A failed load leaves sent untouched, because the store is then skipped.
  Message message{};
  return message.load(received) && message.store(sent);
}

// Each key must equal the structure part of a relay file's name; a relay file whose structure has
// no entry here fails the test.
const std::map<std::string, std::function<bool(portable_storage&, portable_storage&)>> relay_structures = {
    {"NOTIFY_NEW_BLOCK", relay_through<nodara::NOTIFY_NEW_BLOCK::request_t>},
    {"NOTIFY_NEW_TRANSACTIONS", relay_through<nodara::NOTIFY_NEW_TRANSACTIONS::request_t>},
    {"NOTIFY_REQUEST_GET_OBJECTS", relay_through<nodara::NOTIFY_REQUEST_GET_OBJECTS::request_t>},
    {"NOTIFY_RESPONSE_GET_OBJECTS", relay_through<nodara::NOTIFY_RESPONSE_GET_OBJECTS::request_t>},
    {"NOTIFY_REQUEST_CHAIN", relay_through<nodara::NOTIFY_REQUEST_CHAIN::request_t>},
    {"NOTIFY_RESPONSE_CHAIN_ENTRY", relay_through<nodara::NOTIFY_RESPONSE_CHAIN_ENTRY::request_t>},
    {"NOTIFY_NEW_WISPEN_BLOCK", relay_through<nodara::NOTIFY_NEW_WISPEN_BLOCK::request_t>},
    {"NOTIFY_REQUEST_WISPEN_MISSING_TX", relay_through<nodara::NOTIFY_REQUEST_WISPEN_MISSING_TX::request_t>},
    {"NOTIFY_GET_TXPOOL_COMPLEMENT", relay_through<nodara::NOTIFY_GET_TXPOOL_COMPLEMENT::request_t>},
    {"block_complete_entry", relay_through<nodara::block_complete_entry>},
    {"tx_blob_entry", relay_through<nodara::tx_blob_entry>},
};

// The size test must come first: for a text shorter than end the subtraction would wrap round and
// compare would throw.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(PortableStorageModel, AgreesWithTheIndependentModel) {
  const std::uint64_t seed = test_support::test_seed("PortableStorageModel.AgreesWithTheIndependentModel");
  test_support::temp_dir folder;
  test_support::run_python_script(
      model, {"gen", "--seed", std::to_string(seed), "--count", "1500", "--out", folder.path()});

  int documents = 0;
  int relays = 0;
  std::vector<std::string> names;
  // The names are gathered before any work, since the loop below writes .cpp.bin and .cpp.json
  // files into this same folder and an open iterator might return those as new inputs.
  for (const auto& file : std::filesystem::directory_iterator(folder.path()))
    names.push_back(file.path().filename().string());
  for (const std::string& name : names) {
    const std::string path = folder / name;
    // The stem ties outputs to their input: x.bin gives x.cpp.bin and x.cpp.json, and x.jsonin
    // gives x.cpp.fromjson.bin.
    const std::string stem = path.substr(0, path.rfind('.'));
    portable_storage storage;
    // Relay files end in .bin too, so they must be picked out before the plain documents.
    if (name.rfind("relay-", 0) == 0 && ends_with(name, ".bin")) {
      ++relays;
      // For relay-NOTIFY_NEW_BLOCK-7.bin the last hyphen is at 22, so the 16 characters from
      // position 6 are taken, NOTIFY_NEW_BLOCK.
      const std::string structure = name.substr(6, name.rfind('-') - 6);
      const auto found = relay_structures.find(structure);
      if (found == relay_structures.end()) {
        ADD_FAILURE() << "no relay structure named " << structure << " (" << name << ")";
        continue;
      }
      portable_storage sent;
      if (read_binary(storage, path) && found->second(storage, sent)) write_binary(sent, stem + ".cpp.bin");
      else std::cout << name << ": not loaded\n";
    } else if (ends_with(name, ".bin")) {
      ++documents;
      if (!read_binary(storage, path)) {
        std::cout << name << ": refused by the binary reader\n";
        continue;
      }
      write_binary(storage, stem + ".cpp.bin");
      std::string json;
      storage.dump_as_json(json, 0, true);
      test_support::write_file(stem + ".cpp.json", json);
    } else if (ends_with(name, ".jsonin")) {
      if (storage.load_from_json(test_support::read_file(path))) write_binary(storage, stem + ".cpp.fromjson.bin");
      else std::cout << name << ": refused by the JSON reader\n";
    }
  }
  // Both counters go up before a file is loaded, so these floors show that enough inputs were
  // found, not that they were accepted.
  EXPECT_GE(documents, 1500);
  EXPECT_GE(relays, 9);

  const test_support::python_result result = test_support::run_python_script_status(model, {"check", "--dir", folder.path()});
  for (const std::string& line : result.lines) std::cout << line << "\n";
  // The verdict on the values rests on this exit status.
  EXPECT_EQ(result.status, 0) << "the model and the node disagree (lines above)";
}

}  // namespace
