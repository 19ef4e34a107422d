// Devices opened by their Windows name and driven by I/O control codes (CreateFileW on
// "\\.\PhysicalDrive<n>", DeviceIoControl, CloseHandle). Physical disks are the machine root's
// (see platform/winsim/physical_disks.h): a fixture answer, or a real Linux device node whose
// NVMe or ATA health data is read through the kernel and handed back in the Windows layout.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quorvant::platform {

inline constexpr std::uint32_t GENERIC_READ = 0x80000000;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr std::uint32_t FILE_SHARE_READ = 0x1;
inline constexpr std::uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr std::uint32_t OPEN_EXISTING = 3;

inline constexpr std::uint32_t IOCTL_STORAGE_QUERY_PROPERTY = 0x2D1400;
inline constexpr std::uint32_t SMART_RCV_DRIVE_DATA = 0x7C088;

struct OpenDevice;  // the implementation's state of one handle

// An open device; closed by close() or when the object ends. Movable, not copyable; one handle is
// used by one thread at a time, different handles (also of one disk) concurrently.
class DeviceHandle {
 public:
  DeviceHandle() = default;
  DeviceHandle(DeviceHandle&& other) noexcept;
  DeviceHandle& operator=(DeviceHandle&& other) noexcept;
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;
  ~DeviceHandle();

  bool is_open() const { return device_ != nullptr; }
  // CloseHandle; nothing when already closed.
  void close();

 private:
  friend std::expected<DeviceHandle, std::string> create_device(std::string_view, std::uint32_t, std::uint32_t,
                                                                 std::uint32_t, std::uint32_t);
  friend std::expected<std::uint32_t, std::string> device_io_control(DeviceHandle&, std::uint32_t,
                                                                     std::span<const std::uint8_t>,
                                                                     std::span<std::uint8_t>);
  explicit DeviceHandle(OpenDevice* device) : device_(device) {}
  OpenDevice* device_ = nullptr;
};

// CreateFileW(`path`, `access`, `share_mode`, no security attributes, `disposition`, `flags`, no
// template) for a device path ("\\.\PhysicalDrive0"). Only OPEN_EXISTING is supported. Error: the
// system's text (no such device, access refused, the machine's "open" fault). Thread-safe.
std::expected<DeviceHandle, std::string> create_device(std::string_view path, std::uint32_t access,
                                                       std::uint32_t share_mode, std::uint32_t disposition,
                                                       std::uint32_t flags);

// DeviceIoControl(handle, `code`, input, output): the bytes returned. `input` and `output` may be
// the same buffer (the input is read whole first). Error: the system's text (an unknown code, a
// request the device refuses, an access mask the code needs and the handle lacks, a device
// failure). Thread-safe for different handles.
std::expected<std::uint32_t, std::string> device_io_control(DeviceHandle& handle, std::uint32_t code,
                                                            std::span<const std::uint8_t> input,
                                                            std::span<std::uint8_t> output);

}  // namespace quorvant::platform
