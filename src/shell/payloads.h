// The archived payloads the executable carries (the tweak archive and the hardware archive), their
// unpacking into the data directory on first use, and the check of an unpacked file before it runs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/private_files.h"

namespace quorvant::shell {

// One file of a payload as the build packed it: its path in the archive ('/'-separated), the
// SHA-256 digest of its bytes and their number.
struct PayloadFile {
  std::string_view path;
  std::string_view sha256;
  std::uint64_t size;
};

// A payload in its stored form: the version tag (16 lower-case hexadecimal digits, changing with
// the contents), one xz stream holding a ZIP of stored entries, and its files sorted by path.
struct EmbeddedPayload {
  std::string_view tag;
  std::span<const unsigned char> xz;
  std::span<const PayloadFile> files;
};

// The payloads of this build (generated from payloads/ by the build).
const EmbeddedPayload& tweak_payload();
const EmbeddedPayload& hw_payload();
// The GPU test tool: one program, GPU_TESTER_ENTRY, the tag its version id.
const EmbeddedPayload& gpu_tester_payload();

// The GPU test tool's name inside its payload.
inline constexpr std::string_view GPU_TESTER_ENTRY = "quorvant-gpu.exe";

// The folder the tweak archive unpacks to: "portable\<tag>" in the data directory. Unpacks it
// first when its tweaks\catalog.json is missing, then removes every other folder of "portable".
// Callers in this and other copies of the program that come while it unpacks wait for it (up to
// platform::LOCK_WAIT) and then use it; none sees a part. Error: the lock's message when it could
// not be taken (another copy held it too long, or it cannot be used), else nothing: an unpacking
// that failed is not reported.
std::expected<std::string, std::optional<std::string>> unpacked_tweak_payload(const EmbeddedPayload& payload = tweak_payload());

// The folder of the unpacked hardware archive, "bin\hw-<tag>" in the data directory, unpacking it
// first when its ".ok" marker is missing, then removing the other "hw-" folders of "bin". Entries
// whose names would leave the folder are skipped. Unpacked once however many copies of the program
// ask at the same time. The error is the failing step's own text.
std::expected<std::string, std::string> ensure_hw_payload(const EmbeddedPayload& payload = hw_payload());

// The GPU test tool's file, "bin\quorvant-gpu-<tag>.exe" in the data directory, unpacked (through
// a "tmp" sibling and a rename) when no such file exists; every other "quorvant-gpu-" file of "bin"
// is then deleted, errors ignored. Errors: the system's or the decompressor's text alone.
// An existing file is returned as it is: read_payload_file checks it before each start.
std::expected<std::string, std::string> ensure_gpu_tester_file(const EmbeddedPayload& payload = gpu_tester_payload());

// The bytes of a file the program runs, imports or reads as its catalog, read once and checked:
// a file inside an unpacked payload folder must be the payload's own, a regular file reached from
// that folder through no link, holding the bytes whose digest the build recorded; a missing,
// altered or linked one makes the payload unpack again, since those folders are writable without
// elevation. A path is inside a payload folder when any folder above the file is that folder to
// the platform (named through a link or resolved, and whatever the folders below it have become);
// the file is then read below the payload's own folder, never where the path's links lead. Files
// outside the payload folders are read unchecked. The GPU test tool's file is checked the same way
// and written anew when it differs. What the caller uses must be these bytes (see
// copy_payload_file), never the file read again. Errors name the file.
std::expected<std::string, std::string> read_payload_file(std::string_view path);
std::expected<std::string, std::string> read_payload_file(std::string_view path, const EmbeddedPayload& tweaks,
                                                          const EmbeddedPayload& hw,
                                                          const EmbeddedPayload& gpu = gpu_tester_payload());

// A payload file to start: read_payload_file's bytes, copied under the file's own name into a
// PrivateFiles folder, which the caller holds while the program or script may still read it.
std::expected<PrivateCopy, std::string> copy_payload_file(std::string_view path);

}  // namespace quorvant::shell
