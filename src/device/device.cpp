/*
 * Keeps the one process-wide registry of devices and finds devices in it. The free get_device and
 * register_device both go through get_device_registry, so whichever is called first builds the
 * registry with the software device already in it.
 */
#include "device/device.h"

#include <cstdlib>
#include <stdexcept>

#include "checked_mutex.h"
#include "device/device_default.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "default"

namespace hw {

bool device_registry::register_device(const std::string& name, std::unique_ptr<device>&& hw_device) {
  if (m_registry.count(name) != 0) return false;
  m_registry.emplace(name, std::move(hw_device));
  return true;
}

device& device_registry::get_device(const std::string& descriptor) {
  // "default:abc" looks up "default"; without a ':' find returns npos and substr keeps the whole
  // text.
  const std::string key = descriptor.substr(0, descriptor.find(':'));
  const auto found = m_registry.find(key);
  if (found == m_registry.end()) {
    MERROR("Device not found in registry: '" << descriptor << "'. Known devices: ");
    for (const auto& entry : m_registry) MERROR(" - " << entry.first);
    throw std::runtime_error("device not found: " + descriptor);
  }
  return *found->second;
}

namespace {

// Guards the pointer only: once made, the registry is read without a lock.
lattis::checked_mutex registry_mutex;
device_registry* registry_instance LATTIS_GUARDED_BY(registry_mutex) = nullptr;
bool exit_handler_installed LATTIS_GUARDED_BY(registry_mutex) = false;

}  // namespace

device_registry* get_device_registry(bool clear) {
  lattis::scoped_lock guard(registry_mutex);
  if (clear) {
    // The devices go with the registry, so references obtained earlier dangle; the next plain call
    // builds a new one.
    delete registry_instance;
    registry_instance = nullptr;
    return nullptr;
  }
  if (!registry_instance) {
    // Owned locally until registration succeeds: if that throws, the registry is freed and the
    // pointer stays null for another try.
    auto fresh = std::make_unique<device_registry>();
    core::register_software_device(*fresh);
    registry_instance = fresh.release();
    // One handler is enough after a clear and rebuild, since it deletes whichever registry exists
    // at exit.
    if (!exit_handler_installed) {
      std::atexit(clear_device_registry);
      exit_handler_installed = true;
    }
  }
  return registry_instance;
}

void clear_device_registry() { get_device_registry(true); }

device& get_device(const std::string& descriptor) { return get_device_registry()->get_device(descriptor); }

bool register_device(const std::string& name, std::unique_ptr<device>&& hw_device) {
  return get_device_registry()->register_device(name, std::move(hw_device));
}

}  // namespace hw
