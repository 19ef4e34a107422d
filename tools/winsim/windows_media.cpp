/*
 * Makes, packs and reads back Windows setup media as the bytes of a zip archive. default_media
 * fills a map from file name to content, write_media packs that map, and read_media turns such
 * bytes into a map again through libzip. The system image inside is a JSON text that default_media
 * writes and system_image parses.
 */
#include "windows_media.h"

#include <zip.h>

#include <memory>

#include "platform/zip_library.h"
#include "stored_zip.h"

namespace winsim {
namespace {

using quorvant::Json;

// The index is added to the size, so no two editions share one: edition 2 gets 15032385538.
Json editions(std::string_view version) {
  auto edition = [](int index, std::string name, std::string id) {
    return Json{{"index", index}, {"name", name}, {"size", 15032385536LL + index}, {"editionId", id}};
  };
  std::string w = "Windows " + std::string(version);
  return Json::array({edition(1, w + " Home", "Core"), edition(2, w + " Pro", "Professional"),
                      edition(3, w + " Education", "Education")});
}

// Discarding closes the archive without writing anything back. zip_api is dereferenced unchecked,
// which holds because read_media opens an archive only after checking it.
struct ZipCloser {
  void operator()(zip_t* z) const { quorvant::platform::zip_api()->discard(z); }
};

}  // namespace

// The content depends on the two arguments alone. Keep it free of clocks and random values, since
// the ISO service hashes one build and sends another.
WindowsMedia default_media(std::string_view version, std::string_view lang) {
  WindowsMedia m;
  m.files["setup.exe"] = "MZ setup";
  m.files["boot/bootsect.exe"] = "MZ bootsect";
  m.files["boot/etfsboot.com"] = std::string(2048, '\0');
  m.files["efi/boot/bootx64.efi"] = "MZ efi";
  m.files["sources/boot.wim"] = std::string(1 << 20, 'b');
  // Any language other than English and German becomes "ru-ru".
  Json image{{"lang", lang == "English" ? "en-us" : lang == "German" ? "de-de" : "ru-ru"},
             {"editions", editions(version)},
             {"declaredBytes", 5368709120LL},
             {"version", std::string(version)}};
  m.files["sources/install.wim"] = image.dump();
  return m;
}

std::string write_media(const WindowsMedia& media) {
  quorvant::tools::StoredZipWriter zip;
  for (const auto& [name, bytes] : media.files) zip.add(name, bytes);
  return zip.finish();
}

std::expected<WindowsMedia, std::string> read_media(std::string_view bytes) {
  const auto& api = quorvant::platform::zip_api();
  if (!api) return std::unexpected(api.error());
  const quorvant::platform::ZipApi& lib = *api;
  zip_error_t error;
  lib.error_init(&error);
  // The 0 tells libzip not to free the buffer, so bytes must outlive the archive; the archive is
  // closed before this function returns.
  zip_source_t* source = lib.source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return std::unexpected(std::string("образ не читается"));
  std::unique_ptr<zip_t, ZipCloser> zip(lib.open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
    // libzip takes over the source only when the open succeeds, so after a failure it is freed
    // here.
    lib.source_free(source);
    lib.error_fini(&error);
    return std::unexpected(std::string("образ не читается"));
  }
  lib.error_fini(&error);
  WindowsMedia media;
  for (zip_int64_t i = 0; i < lib.get_num_entries(zip.get(), 0); ++i) {
    zip_stat_t stat;
    if (lib.stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0) return std::unexpected(std::string("образ повреждён"));
    zip_file_t* file = lib.fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0);
    if (!file) return std::unexpected(std::string("образ повреждён"));
    std::string data(stat.size, '\0');
    zip_int64_t got = lib.fread(file, data.data(), data.size());
    lib.fclose(file);
    // A read error or an entry shorter than its stated size rejects the whole media instead of
    // returning part of it.
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) return std::unexpected(std::string("образ повреждён"));
    media.files[stat.name] = std::move(data);
  }
  return media;
}

std::string system_image_name(const WindowsMedia& media) {
  // The order decides: install.wim is preferred when both are present.
  for (std::string name : {"sources/install.wim", "sources/install.esd"})
    if (media.files.contains(name)) return name;
  return "";
}

// Gives null when there is no image, when its text is not valid JSON, or when the JSON is not an
// object.
Json system_image(const WindowsMedia& media) {
  std::string name = system_image_name(media);
  if (name.empty()) return nullptr;
  auto doc = quorvant::core::parse_json_strict(media.files.at(name), "");
  return doc && doc->is_object() ? *doc : Json(nullptr);
}

}  // namespace winsim
