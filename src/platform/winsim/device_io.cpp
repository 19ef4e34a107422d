// Device control of the machine's physical disks. The storage stack's side is played here: each
// request is checked as Windows would receive it, then answered from the disk's fixture or from
// its Linux device node through the kernel's pass-through interfaces.
#include "platform/device_io.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <utility>
#include <optional>
#include <vector>

#include "core/bytes.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/fs.h"
#include "platform/posix/disk_passthrough.h"
#include "platform/winsim/physical_disks.h"
#include "platform/winsim/storage_requests.h"

namespace quorvant::platform {

struct OpenDevice {
  std::uint32_t number = 0;
  std::uint32_t access = 0;
  Json device;        // the entry's "device"
  std::string fault;  // the entry's "fault"
  UniqueFd fd;        // a device node's descriptor
  std::string mark;   // of add_handle_mark
};

namespace {

using Page = std::array<std::uint8_t, storage::DATA_BYTES>;

std::unexpected<std::string> failure(int code) { return std::unexpected(system_error_text(code)); }

// The disk number of "\\.\PhysicalDrive<n>" (the name in any letter case), or nothing.
std::optional<std::uint32_t> drive_number(std::string_view path) {
  constexpr std::string_view PREFIX = "\\\\.\\physicaldrive";
  if (path.size() <= PREFIX.size() || core::ascii_lower(path.substr(0, PREFIX.size())) != PREFIX) return std::nullopt;
  std::string_view digits = path.substr(PREFIX.size());
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// The 512 bytes of a fixture's hexadecimal text, or nothing when it is not exactly that.
std::optional<Page> fixture_page(const Json& device, const char* key) {
  if (!device.contains(key) || !device[key].is_string()) return std::nullopt;
  auto bytes = core::bytes_from_hex(device[key].get<std::string>());
  if (!bytes || bytes->size() != storage::DATA_BYTES) return std::nullopt;
  Page page{};
  std::copy(bytes->begin(), bytes->end(), page.begin());
  return page;
}

// The page of log 02h with the protocol data offset the answer is to carry.
std::expected<std::pair<Page, std::uint32_t>, int> nvme_page(const OpenDevice& d) {
  if (d.fd) {
    Page page{};
    TRY(posix::nvme_health_log(d.fd.get(), page));
    return std::pair{page, storage::DEFAULT_PROTOCOL_OFFSET};
  }
  auto page = fixture_page(d.device, "nvme");
  if (!page) return std::unexpected(EOPNOTSUPP);
  std::uint32_t offset = storage::DEFAULT_PROTOCOL_OFFSET;
  if (d.device.contains("offset") && d.device["offset"].is_number_unsigned())
    offset = static_cast<std::uint32_t>(d.device["offset"].get<std::uint64_t>());
  return std::pair{*page, offset};
}

std::expected<Page, int> smart_block(const OpenDevice& d) {
  if (d.fd) {
    Page block{};
    TRY(posix::ata_smart_read_data(d.fd.get(), block));
    return block;
  }
  auto block = fixture_page(d.device, "ata");
  if (!block) return std::unexpected(EOPNOTSUPP);
  return *block;
}

std::expected<std::uint32_t, std::string> storage_query(OpenDevice& d, const core::Bytes& in, std::span<std::uint8_t> out) {
  if (!storage::is_nvme_health_query(in) || out.size() < storage::NVME_QUERY_SIZE) return failure(EINVAL);
  auto page = nvme_page(d);
  if (!page) return failure(page.error());
  storage::write_nvme_answer(out, page->first, page->second);
  return static_cast<std::uint32_t>(storage::NVME_QUERY_SIZE);
}

std::expected<std::uint32_t, std::string> smart_read(OpenDevice& d, const core::Bytes& in, std::span<std::uint8_t> out) {
  // The legacy SMART interface needs a handle opened for reading and writing.
  if ((d.access & (GENERIC_READ | GENERIC_WRITE)) != (GENERIC_READ | GENERIC_WRITE)) return failure(EACCES);
  if (!storage::is_smart_read_data(in, d.number) || out.size() < storage::SMART_CMD_SIZE) return failure(EINVAL);
  auto block = smart_block(d);
  if (!block) return failure(block.error());
  storage::write_smart_answer(out, *block);
  return static_cast<std::uint32_t>(storage::SMART_CMD_SIZE);
}

}  // namespace

DeviceHandle::DeviceHandle(DeviceHandle&& other) noexcept : device_(std::exchange(other.device_, nullptr)) {}

DeviceHandle& DeviceHandle::operator=(DeviceHandle&& other) noexcept {
  if (this != &other) {
    close();
    device_ = std::exchange(other.device_, nullptr);
  }
  return *this;
}

DeviceHandle::~DeviceHandle() { close(); }

void DeviceHandle::close() {
  if (!device_) return;
  remove_handle_mark(device_->mark);
  delete std::exchange(device_, nullptr);
}

std::expected<DeviceHandle, std::string> create_device(std::string_view path, std::uint32_t access,
                                                       std::uint32_t /*share_mode*/, std::uint32_t disposition,
                                                       std::uint32_t /*flags*/) {
  if (disposition != OPEN_EXISTING) return failure(EINVAL);
  auto number = drive_number(path);
  if (!number) return failure(ENOENT);
  auto entry = physical_disk(*number);
  if (!entry || entry->value("fault", "") == "open") return failure(ENOENT);
  auto device = std::make_unique<OpenDevice>();
  device->number = *number;
  device->access = access;
  device->device = entry->contains("device") && (*entry)["device"].is_object() ? (*entry)["device"] : Json::object();
  device->fault = entry->value("fault", "");
  if (device->device.contains("node") && device->device["node"].is_string()) {
    auto fd = posix::open_device_node(device->device["node"].get<std::string>());
    if (!fd) return failure(fd.error());
    device->fd = std::move(*fd);
  }
  device->mark = add_handle_mark();
  return DeviceHandle(device.release());
}

std::expected<std::uint32_t, std::string> device_io_control(DeviceHandle& handle, std::uint32_t code,
                                                            std::span<const std::uint8_t> input,
                                                            std::span<std::uint8_t> output) {
  if (!handle.device_) return failure(EBADF);
  OpenDevice& d = *handle.device_;
  core::Bytes in(input.begin(), input.end());  // the input may share the output's buffer
  if (d.fault == "control") return failure(EIO);
  if (code == IOCTL_STORAGE_QUERY_PROPERTY) return storage_query(d, in, output);
  if (code == SMART_RCV_DRIVE_DATA) return smart_read(d, in, output);
  return failure(EOPNOTSUPP);
}

}  // namespace quorvant::platform
