// The device registry: registration, lookup by the text before the first ':', the
// log lines and error of an unknown name, and the process-wide registry.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "device/device.h"
#include "device/device_default.h"
#include "support/log_capture.h"

namespace {

// The name is only a marker: a later lookup shows through get_name() which object it reached. It
// returns the base type because register_device takes a std::unique_ptr<hw::device>.
std::unique_ptr<hw::device> named_device(const std::string& name) {
  auto dev = std::make_unique<hw::core::device_default>();
  dev->set_name(name);
  return dev;
}

TEST(DeviceRegistry, RegisterRefusesATakenNameAndLeavesBothUntouched) {
  hw::device_registry registry;
  EXPECT_TRUE(registry.register_device("alpha", named_device("first")));
  auto second = named_device("second");
  // std::move is only a cast, so the pointer is emptied only if register_device really takes it.
  // The raw address taken here proves that a refusal leaves the same object with the caller.
  hw::device* second_raw = second.get();
  EXPECT_FALSE(registry.register_device("alpha", std::move(second)));
  ASSERT_EQ(second.get(), second_raw) << "a refused device stays with its caller";
  EXPECT_EQ(registry.get_device("alpha").get_name(), "first");
  // The refused device goes in under a free name, so the refusal did not use it up.
  EXPECT_TRUE(registry.register_device("beta", std::move(second)));
  EXPECT_EQ(registry.get_device("beta").get_name(), "second");
}

TEST(DeviceRegistry, LookupUsesTheTextBeforeTheFirstColon) {
  hw::device_registry registry;
  ASSERT_TRUE(registry.register_device("alpha", named_device("first")));
  // The empty string is an ordinary key. With it registered, ":alpha" finds "empty", since nothing
  // stands before its first colon.
  ASSERT_TRUE(registry.register_device("", named_device("empty")));
  const struct {
    const char* descriptor;
    const char* found;
  } cases[] = {
      {"alpha", "first"}, {"alpha:", "first"}, {"alpha:usb:1", "first"},
      {"", "empty"},      {":alpha", "empty"}, {":", "empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(registry.get_device(c.descriptor).get_name(), c.found) << c.descriptor;
}

TEST(DeviceRegistry, UnknownNamesLogTheKnownDevicesAndThrow) {
  hw::device_registry registry;
  ASSERT_TRUE(registry.register_device("zeta", named_device("z")));
  ASSERT_TRUE(registry.register_device("alpha", named_device("a")));
  // No device is registered under the empty name here, so "" and ":default" fail too. "alph" rules
  // out prefix matching, "Alpha" rules out ignoring case, and "beta:alpha" shows that the text
  // after the colon is not searched.
  for (const std::string descriptor : {"", ":default", "alph", "Alpha", "beta:alpha"}) {
    test_support::log_capture log;
    try {
      registry.get_device(descriptor);
      ADD_FAILURE() << "no error for '" << descriptor << "'";
    } catch (const std::runtime_error& e) {
      // The error quotes the whole descriptor, not just the name that was looked up.
      EXPECT_EQ(std::string(e.what()), "device not found: " + descriptor);
    }
    const std::string text = log.text();
    const auto head = text.find("Device not found in registry: '" + descriptor + "'. Known devices: ");
    const auto first = text.find(" - alpha");
    const auto second = text.find(" - zeta");
    EXPECT_NE(head, std::string::npos) << text;
    // find() gives npos, the largest size_t, for missing text. A missing head or " - alpha"
    // therefore breaks the chain of comparisons, but a missing " - zeta" would satisfy it and
    // needs its own check. Zeta was registered first, so the expected order is not the order of
    // registration.
    EXPECT_TRUE(head < first && first < second && second != std::string::npos) << "names in map order\n" << text;
  }
}

TEST(DeviceRegistry, ProcessRegistryHoldsTheSoftwareDeviceUnderDefault) {
  hw::device& dev = hw::get_device("default");
  EXPECT_EQ(dev.get_name(), "default_core_device");
  EXPECT_EQ(dev.get_type(), hw::device_type::software);
  // Comparing addresses proves that it is the same object, which equal names would not.
  EXPECT_EQ(&hw::get_device("default:anything"), &dev);
  EXPECT_EQ(hw::get_device_registry(), hw::get_device_registry());
  EXPECT_FALSE(hw::register_device("default", named_device("impostor")));
  EXPECT_EQ(&hw::get_device("default"), &dev);
  EXPECT_EQ(dev.get_name(), "default_core_device");
  // Unlike the local registry above that registers "", the process-wide one has no device under
  // the empty name.
  EXPECT_THROW(hw::get_device(""), std::runtime_error);
}

TEST(DeviceRegistry, ClearedRegistryIsRemadeWithAFreshSoftwareDevice) {
  // The rename marks the old object. If it survived the clearing, the name check below would still
  // see this text.
  hw::get_device("default").set_name("renamed before clearing");
  // Passing true clears the registry and returns null. References obtained from it earlier must
  // not be used afterwards, so the device is looked up again.
  EXPECT_EQ(hw::get_device_registry(true), nullptr);
  // Made again on the next use, with a live device rather than the deleted one.
  hw::device& dev = hw::get_device("default");
  EXPECT_EQ(dev.get_name(), "default_core_device");
  EXPECT_TRUE(dev.set_mode(0));
}

}  // namespace
