// How the file system tells names apart, so that a gate protecting a path compares exactly as
// the file system opens: never by a folding of its own.
#pragma once

#include <string>
#include <string_view>

namespace quorvant::platform {

// The text by which the file system tells `path` from others: its canonical_form (path_forms.h),
// a host path inside a drive of the machine written as that drive's path, trailing separators
// dropped ("C:\" gives "C:"); on a drive folded by fold_name (name_fold.h), a host path kept byte for byte
// (as Linux compares). Two paths name the same file when their keys are equal, and `a` lies in
// folder `b` when key(a) begins with key(b) and a backslash. Reads the disk; thread-safe.
std::string file_name_key(std::string_view path);

// True when `a` and `b` name the same file: file_name_key(a) == file_name_key(b). Thread-safe.
bool same_file(std::string_view a, std::string_view b);

// True when `name` is one file or folder name as Windows reads it: path text Windows could take
// (is_valid_windows_path_text) with no separator and no colon, not empty once the trailing dots
// and blanks that Windows drops are gone. "Microsoft\Crypto", "a/b", "..", "C:" and "" are none.
// Thread-safe.
bool is_one_file_name(std::string_view name);

// True when Windows could take `path` as a path's text: valid UTF-8 with no NUL or other control
// character (U+0001–U+001F, U+007F–U+009F), and no < > : " | ? * in its names (a drive's colon
// and a leading "\\?\" or "\??\" aside). Thread-safe.
bool is_valid_windows_path_text(std::string_view path);

}  // namespace quorvant::platform
