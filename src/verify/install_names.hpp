// Names from a manifest are untrusted: before one is mapped onto a folder it
// must be a plain relative path that stays inside that folder on every
// platform the build may be installed on. The same names are refused
// everywhere, so a manifest checks alike on Linux and on Windows.
#pragma once

#include <string>
#include <string_view>

namespace vorlen_manifests_parser::verify {

// Maps a manifest file name (UTF-8, as the caller shows it) onto a relative
// '/'-separated path in `path`, or says why it is refused (a static text;
// empty when the name is taken). Backslashes separate folders, as they do
// where these builds are made; control characters other than these checks
// are left to the file system.
std::string_view install_path(std::string_view name, std::string& path);

}  // namespace vorlen_manifests_parser::verify
