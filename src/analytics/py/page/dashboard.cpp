#include "py/page/dashboard.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nanobind/stl/string.h>

#include "core/page.hpp"
#include "core/page_files.hpp"
#include "edge/checked.hpp"
#include "py/host.hpp"
#include "py/page/headers.hpp"

namespace orlith::analytics::py {

namespace core = orlith::analytics::core;
using namespace nb::literals;

namespace {

constexpr const char* kExtension = "orlith.dashboard";
constexpr long kYear = 365L * 24 * 3600;

struct Web {
    nb::object group, current_app, url_for, send_from_directory, make_response, BuildError;
};
// Lives as long as the process, like the host objects.
Web* g_web = nullptr;

// Read once per process, when the group is registered (so every worker of a server knows its files'
// versions before it serves one); the GIL guards both.
std::optional<std::string> g_page;
std::optional<core::PageFiles> g_files;

std::string text_of(nb::handle o) {
    return nb::cast<std::string>(edge::str(o));
}

std::string files_root() {
    return text_of(edge::getattr(g_web->group, "root_path")) + "/dashboard";
}

void read_files() {
    if (g_page && g_files) return;
    const std::string root = files_root();
    std::optional<std::string> page;
    core::PageFiles files;
    {
        // File reads wait on the disk: not with the GIL held.
        nb::gil_scoped_release unlocked;
        page = core::read_file(root + "/index.html");
        files = core::read_page_files(root + "/static");
    }
    if (!page) {
        PyErr_Format(PyExc_FileNotFoundError, "dashboard page missing: %s/index.html", root.c_str());
        throw nb::python_error();
    }
    if (!g_page) g_page = std::move(page);
    if (!g_files) g_files = std::move(files);
}

// The version of a file the page names; empty when the file is not there.
std::string tag_of(std::string_view name) {
    auto it = g_files->tags.find(name);
    return it != g_files->tags.end() ? it->second : std::string();
}

nb::object url_for(const char* endpoint, nb::dict values) {
    return edge::call_kw(g_web->url_for, nb::make_tuple(endpoint), values);
}

std::string asset_url(const std::string& name) {
    nb::dict values;
    values["filename"] = nb::str(name.c_str(), name.size());
    const std::string tag = tag_of(name);
    if (!tag.empty()) values["v"] = nb::str(tag.c_str(), tag.size());
    return text_of(url_for(".asset", values));
}

// A module under the folder of the set's version: its relative imports resolve into the same folder.
std::string module_url(std::string_view path) {
    const std::string name =
        std::string(core::kModuleFolder) + "/" + g_files->modules_tag + "/" + std::string(path);
    nb::dict values;
    values["filename"] = nb::str(name.c_str(), name.size());
    return text_of(url_for(".asset", values));
}

// The browser fetches every module at once instead of one import level after the other.
std::string module_preloads() {
    std::string out;
    for (const std::string& path : g_files->modules)
        out += "<link rel=\"modulepreload\" href=\"" + core::html_escape(module_url(path)) + "\">\n";
    return out;
}

// Where the page sends its API calls: the host's `api_base`, else where bp is mounted on this app.
std::string api_base() {
    nb::object extensions = edge::getattr(g_web->current_app, "extensions");
    nb::object bases = edge::call_method(extensions, nb::str("get").ptr(), nb::str(kExtension));
    if (!bases.is_none()) {
        nb::object name = edge::getattr(host().request, "blueprint");
        nb::object base = edge::call(edge::getattr(bases, "get"), name);
        if (!base.is_none()) return text_of(base);
    }
    nb::object options;
    try {
        options = url_for("data_visual.get_options", nb::dict());
    } catch (nb::python_error& e) {
        if (!e.matches(g_web->BuildError)) throw;
        PyErr_SetString(PyExc_RuntimeError,
                        "the dashboard finds no data_visual route group on this app: register bp, or "
                        "register the dashboard with api_base=...");
        throw nb::python_error();
    }
    std::string url = text_of(options);
    constexpr std::string_view tail = "/options";
    if (url.size() >= tail.size() && url.compare(url.size() - tail.size(), tail.size(), tail) == 0)
        url.resize(url.size() - tail.size());
    return url;
}

}  // namespace

void bind_dashboard(nb::handle group) {
    auto* w = new Web();
    w->group = nb::borrow(group);
    nb::object flask = edge::import("flask");
    w->current_app = edge::getattr(flask, "current_app");
    w->url_for = edge::getattr(flask, "url_for");
    w->send_from_directory = edge::getattr(flask, "send_from_directory");
    w->make_response = edge::getattr(flask, "make_response");
    w->BuildError = edge::getattr(edge::import("werkzeug.routing"), "BuildError");
    g_web = w;
}

nb::object dashboard_page() {
    read_files();
    const std::string& page = *g_page;
    const std::string base = api_base();
    const std::string lang = text_of(host().get_lang_from_request(host().request));
    const std::string html = core::fill(page, [&](std::string_view name) -> std::optional<std::string> {
        if (name == "api_base") return core::html_escape(base);
        if (name == "lang") return core::html_escape(lang);
        if (name.substr(0, 6) == "asset:") return core::html_escape(asset_url(std::string(name.substr(6))));
        if (name.substr(0, 7) == "module:") return core::html_escape(module_url(name.substr(7)));
        if (name == "modulepreload") return module_preloads();
        return std::nullopt;
    });
    nb::object response = edge::call(g_web->make_response, nb::str(html.c_str(), html.size()));
    set_header(response, "Content-Type", "text/html; charset=utf-8");
    // The page names its files by version, so only the page itself is asked for again each time.
    set_header(response, "Cache-Control", "no-cache");
    // No script but the page's own files: a database text that slipped into markup could not run.
    const std::string origin = core::origin_of(base);
    const std::string policy =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
        "blob:; "
        "connect-src 'self'" +
        (origin.empty() ? std::string() : " " + origin) +
        "; object-src 'none'; base-uri 'none'; frame-ancestors 'self'";
    set_header(response, "Content-Security-Policy", policy.c_str());
    return response;
}

nb::object dashboard_asset(nb::handle filename) {
    read_files();
    const std::string name = text_of(filename);
    std::string served = name;
    bool current = false;
    if (auto module = core::versioned_module(name)) {
        // A page of an older version gets the module as it is now, but not for keeps.
        current = module->first == g_files->modules_tag;
        served = module->second;
    } else {
        nb::object version =
            edge::call(edge::getattr(edge::getattr(host().request, "args"), "get"), nb::str("v"));
        const std::string tag = tag_of(name);
        current = !version.is_none() && !tag.empty() && tag == text_of(version);
    }
    nb::dict kwargs;
    kwargs["max_age"] = nb::int_(current ? kYear : 0);
    // send_from_directory refuses names that leave the folder (404).
    nb::object response = edge::call_kw(
        g_web->send_from_directory,
        nb::make_tuple(nb::str((files_root() + "/static").c_str()), nb::str(served.c_str(), served.size())),
        kwargs);
    nb::object cache = edge::getattr(response, "cache_control");
    edge::setattr(cache, current ? "immutable" : "no_cache", nb::bool_(true));
    return response;
}

void dashboard_registered(nb::handle state) {
    read_files();
    nb::object options = edge::getattr(state, "options");
    nb::object base = edge::call(edge::getattr(options, "get"), nb::str("api_base"), nb::none());
    if (!base.is_none()) {
        if (!PyUnicode_Check(base.ptr())) {
            PyErr_SetString(PyExc_TypeError, "api_base must be a text, the path of the data_visual routes");
            throw nb::python_error();
        }
        base = edge::call(edge::getattr(base, "rstrip"), nb::str("/"));
    }
    nb::object prefix = edge::getattr(state, "name_prefix");
    nb::object name = edge::getattr(state, "name");
    nb::object key = edge::truth(prefix) ? nb::str("{}.{}").format(prefix, name) : name;
    nb::object extensions = edge::getattr(edge::getattr(state, "app"), "extensions");
    nb::object bases = edge::call(edge::getattr(extensions, "setdefault"), nb::str(kExtension), nb::dict());
    edge::setitem(bases, key, base);
}

}  // namespace orlith::analytics::py
