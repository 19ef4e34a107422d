// The data root: the first folder whose "tweaks" folder holds catalog.json, among the program's own
// folder, the unpacked tweak archive and QUORVANT_DATA.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/payloads.h"

namespace quorvant::shell {

// Where the search looks besides QUORVANT_DATA: the folder of the running executable (nothing
// when it is unknown) and the tweak archive to unpack.
struct DataRootSources {
  std::optional<std::string> program_folder;
  const EmbeddedPayload* tweak_archive;
};

// The sources of this process: its executable's folder and the embedded tweak archive.
DataRootSources default_data_root_sources();

// Unpacks the tweak archive when needed (silently), then returns the first candidate that holds
// tweaks\catalog.json, canonical and without the verbatim prefix; else "Папка tweaks с
// catalog.json не найдена. Проверенные места: " and the candidates joined with "; ", or, when the
// archive's unpacking lock could not be taken, that lock's message, or, when the data directory is
// refused (data_dir_refusal), that refusal: the archive is then not unpacked.
std::expected<std::string, std::string> resolve_data_root();
std::expected<std::string, std::string> resolve_data_root(const DataRootSources& sources);

// Removes a leading "\\?\" unless "UNC\" follows it (case-sensitive); other paths stay as they are.
// Unlike core::strip_verbatim_prefix, a verbatim UNC path is kept whole, as the page shows it.
std::string strip_verbatim_prefix(std::string_view path);

}  // namespace quorvant::shell
