/*
 * Walks a folder, tags each readable file by its content, and derives one more tag from the sorted
 * paths and tags of the modules. versioned_module takes a requested name apart again and gives
 * back the path in the form that keys the tags map. It checks the form of the tag only, not
 * whether it equals modules_tag.
 */
#include "page_files.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "page.hpp"

namespace orlith::analytics::core {

namespace fs = std::filesystem;

PageFiles read_page_files(const std::string& root) {
    PageFiles out;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) names.push_back(fs::relative(it->path(), root, ec).generic_string());
    }
    // Directory iteration has no specified order; sorting makes modules_tag depend on the files
    // alone.
    std::sort(names.begin(), names.end());
    std::string modules;
    const std::string prefix = std::string(kModuleFolder) + "/";
    for (const std::string& name : names) {
        std::optional<std::string> bytes = read_file(root + "/" + name);
        if (!bytes) continue;
        const std::string tag = content_tag(*bytes);
        out.tags.emplace(name, tag);
        if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > 3 &&
            name.compare(name.size() - 3, 3, ".js") == 0) {
            out.modules.push_back(name.substr(prefix.size()));
            // The zero bytes mark where a path and a tag end, so different sets cannot run
            // together into the same text.
            modules += name;
            modules += '\0';
            modules += tag;
            modules += '\0';
        }
    }
    out.modules_tag = content_tag(modules);
    return out;
}

std::optional<std::pair<std::string, std::string>> versioned_module(std::string_view name) {
    const std::string prefix = std::string(kModuleFolder) + "/";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    const size_t slash = rest.find('/');
    // 16 is the length content_tag produces; a missing slash gives npos and fails the same test.
    if (slash != 16 || slash + 1 >= rest.size()) return std::nullopt;
    const std::string_view tag = rest.substr(0, slash);
    const bool hex = std::all_of(tag.begin(), tag.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (!hex) return std::nullopt;
    return std::pair(std::string(tag), prefix + std::string(rest.substr(slash + 1)));
}

}  // namespace orlith::analytics::core
