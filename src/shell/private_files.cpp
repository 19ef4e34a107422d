/*
 * Keeps files in a randomly named folder that lives as long as its PrivateFiles object. An empty
 * folder_ marks an object that owns nothing, and moving, keeping and releasing all leave that
 * state behind, so the destructor can call release every time.
 */
#include "shell/private_files.h"

#include <utility>

#include "core/hex.h"
#include "core/path_text.h"
#include "core/try.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "shell/product.h"

namespace quorvant::shell {

PrivateFiles::PrivateFiles(PrivateFiles&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), files_(std::exchange(other.files_, {})) {}

PrivateFiles& PrivateFiles::operator=(PrivateFiles&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::exchange(other.folder_, {});
    files_ = std::exchange(other.files_, {});
  }
  return *this;
}

PrivateFiles::~PrivateFiles() { release(); }

std::expected<PrivateFiles, std::string> PrivateFiles::create() {
  // Eight random bytes give 16 hexadecimal digits after the product name.
  auto random = platform::random_bytes<8>();
  std::string name = std::string(PRODUCT_NAME) + "-" + core::to_hex({reinterpret_cast<const char*>(random.data()), random.size()});
  return PrivateFiles(TRY(platform::make_private_folder(name)));
}

std::expected<std::string, std::string> PrivateFiles::add(std::string_view relative, std::string_view bytes) {
  std::string path = core::join_relative_path(folder_, relative);
  TRY(platform::create_directories(core::parent_of(path)));
  files_.push_back(TRY(platform::HeldScriptFile::create(path, bytes)));
  return files_.back().path();
}

bool PrivateFiles::unchanged() const {
  // With no files added the answer is true while a folder is owned; after keep or release it is
  // false.
  for (const auto& file : files_)
    if (!file.unchanged()) return false;
  return !folder_.empty();
}

void PrivateFiles::keep() {
  // Each file must be told to stay before the vector is cleared, because destroying a held file
  // removes it.
  for (auto& file : files_) file.keep();
  files_.clear();
  folder_.clear();
}

void PrivateFiles::release() {
  files_.clear();  // each removes its own file
  if (!folder_.empty()) (void)platform::remove_all(std::exchange(folder_, {}));
}

std::expected<PrivateCopy, std::string> private_copy(std::string_view relative, std::string_view bytes) {
  // If add fails, copy is destroyed on return and its new folder goes with it.
  PrivateCopy copy{TRY(PrivateFiles::create()), {}};
  copy.path = TRY(copy.files.add(relative, bytes));
  return copy;
}

}  // namespace quorvant::shell
