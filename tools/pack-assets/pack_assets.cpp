// Build-time packer for the program's compiled-in files.
//
//   pack_assets <out.cpp> <page file>... <icon.png>
//
// Writes one C++ source that holds each page file as a Brotli stream under the
// key "/{file name}", the CSP hash sources of its scripts (every .js file, and
// the inline scripts of every .html file) and the window icon decoded to
// 32x32 straight-alpha RGBA.
//
//   pack_assets --scripts <out.cpp> <namespace> <script.js>...
//
// Writes one C++ source that holds each script's text, uncompressed, as
// `const std::string_view {file stem}` in the namespace. A line
// "//= other.js" (leading blanks allowed) stands for the whole text of that
// file of the same folder. Any problem fails the build with a message.

#include <brotli/encode.h>
#include <glib.h>
#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t icon_side = 32;
constexpr std::size_t icon_bytes = icon_side * icon_side * 4;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw Failure("cannot read " + path.string());
    return std::move(bytes).str();
}

std::string brotli(const std::string& data, BrotliEncoderMode mode) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw Failure("Brotli compression failed");
    out.resize(size);
    return out;
}

// "'sha256-{base64 of the digest}'", as a content-security policy takes it.
std::string hash_source(std::string_view text) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    std::array<guint8, 32> digest{};
    gsize length = digest.size();
    g_checksum_get_digest(checksum, digest.data(), &length);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest.data(), length);
    std::string source = "'sha256-" + std::string(base64) + "'";
    g_free(base64);
    return source;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(text[at + i]) != word[i]) return false;
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The texts of the script elements without a src attribute. Comments are
// skipped; attribute values may be quoted either way.
std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> scripts;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        if (html.compare(at, 4, "<!--") == 0) {
            std::size_t end = html.find("-->", at + 4);
            if (end == std::string_view::npos) break;
            at = end + 3;
            continue;
        }
        if (!starts_with_nocase(html, at, "<script") || at + 7 >= html.size() ||
            !(is_space(html[at + 7]) || html[at + 7] == '>' || html[at + 7] == '/')) {
            ++at;
            continue;
        }
        std::size_t i = at + 7;
        bool has_src = false;
        while (i < html.size() && html[i] != '>') {
            if (is_space(html[i]) || html[i] == '/') {
                ++i;
                continue;
            }
            std::size_t name_start = i;
            while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
            std::string name;
            for (std::size_t k = name_start; k < i; ++k) name += lower(html[k]);
            if (name == "src") has_src = true;
            while (i < html.size() && is_space(html[i])) ++i;
            if (i < html.size() && html[i] == '=') {
                ++i;
                while (i < html.size() && is_space(html[i])) ++i;
                if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                    std::size_t close = html.find(html[i], i + 1);
                    if (close == std::string_view::npos) throw Failure("unterminated attribute in a script tag");
                    i = close + 1;
                } else {
                    while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
                }
            }
        }
        if (i >= html.size()) throw Failure("unterminated script tag");
        std::size_t body = i + 1, end = body;
        while (end < html.size() && !starts_with_nocase(html, end, "</script")) ++end;
        if (end >= html.size()) throw Failure("script element without </script>");
        if (!has_src) scripts.emplace_back(html.substr(body, end - body));
        at = end;
    }
    return scripts;
}

// libpng reports errors by longjmp; keep this frame free of objects with
// destructors.
struct PngErrors {
    char message[256];
};

void png_error_handler(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    std::snprintf(errors->message, sizeof errors->message, "%s", message);
    std::longjmp(png_jmpbuf(png), 1);
}

void png_warning_handler(png_structp, png_const_charp) {}

// Decodes without transformations, so the bytes are the file's own: only
// 8-bit RGBA of the icon's size is accepted. Returns an error text or null.
const char* decode_icon(std::FILE* file, std::array<std::uint8_t, icon_bytes>& rgba, PngErrors& errors) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, png_error_handler, png_warning_handler);
    if (png == nullptr) return "cannot start the PNG decoder";
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return "cannot start the PNG decoder";
    }
    std::array<png_bytep, icon_side> rows{};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return errors.message;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const char* problem = nullptr;
    if (png_get_image_width(png, info) != icon_side || png_get_image_height(png, info) != icon_side)
        problem = "the window icon must be 32x32 pixels";
    else if (png_get_bit_depth(png, info) != 8 || png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB_ALPHA)
        problem = "the window icon must be RGBA with 8 bits per channel";
    if (problem == nullptr) {
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        for (std::uint32_t y = 0; y < icon_side; ++y) rows[y] = rgba.data() + y * icon_side * 4;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return problem;
}

std::array<std::uint8_t, icon_bytes> read_icon(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
    std::array<png_byte, 8> signature{};
    bool is_png = std::fread(signature.data(), 1, signature.size(), file) == signature.size() &&
                  png_sig_cmp(signature.data(), 0, signature.size()) == 0;
    std::rewind(file);
    std::array<std::uint8_t, icon_bytes> rgba{};
    PngErrors errors{};
    const char* problem = is_png ? decode_icon(file, rgba, errors) : "not a PNG file";
    std::fclose(file);
    if (problem != nullptr) throw Failure(path.string() + ": " + problem);
    return rgba;
}

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

void write_bytes(std::ostream& out, std::string_view name, std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    out << "constexpr std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << (i % 20 == 0 ? "\n    " : " ");
        auto b = static_cast<unsigned char>(bytes[i]);
        out << "0x" << digits[b >> 4] << digits[b & 15] << ',';
    }
    out << "\n};\n\n";
}

struct Page {
    std::string key;
    std::string bytes;
    std::string stored;
};

void write_atomically(const fs::path& out_path, const std::string& text) {
    // Beside the target and renamed, so a failed run leaves no half file.
    const fs::path temp = out_path.string() + ".tmp";
    if (out_path.has_parent_path()) fs::create_directories(out_path.parent_path());
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << text;
        file.close();
        if (!file) throw Failure("cannot write " + temp.string());
    }
    fs::rename(temp, out_path);
}

bool is_identifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// The script's text with each "//= name" line replaced by that file's text.
std::string expand_includes(const fs::path& path) {
    const std::string text = read_file(path);
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string_view line(text.data() + at, end - at);
        std::size_t lead = line.find_first_not_of(" \t");
        if (lead != std::string_view::npos && line.compare(lead, 4, "//= ") == 0) {
            std::string_view name = line.substr(lead + 4);
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.remove_suffix(1);
            if (name.empty() || name.find('/') != std::string_view::npos)
                throw Failure(path.string() + ": bad include line");
            out += read_file(path.parent_path() / name);
        } else {
            out.append(line);
        }
        at = end;
    }
    return out;
}

// A C++ string literal of the bytes, one source line per line of text;
// octal escapes end after three digits, so no escape runs into the next byte.
std::string string_literal(std::string_view text) {
    std::string out = "\n    \"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b >= 0x20 && b < 0x7f) {
            out += static_cast<char>(b);
        } else if (b == '\n') {
            out += "\\n";
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", b);
            out += escape;
        }
        if (b == '\n' && i + 1 < text.size()) out += "\"\n    \"";
    }
    out += '"';
    return out;
}

int pack_scripts(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: pack_assets --scripts <out.cpp> <namespace> <script.js>...\n";
        return 2;
    }
    const fs::path out_path = argv[2];
    const std::string space = argv[3];
    std::ostringstream out;
    std::ostringstream names, bodies;
    std::vector<std::string> seen;
    for (int i = 4; i < argc; ++i) {
        const fs::path path = argv[i];
        const std::string name = path.stem().string();
        if (!is_identifier(name)) throw Failure("a script's name must be an identifier: " + path.filename().string());
        for (const std::string& other : seen)
            if (other == name) throw Failure("two scripts named " + name);
        seen.push_back(name);
        const std::string text = expand_includes(path);
        names << ' ' << path.filename().string();
        // Constant-initialised, so other start-up code may read it at any time.
        bodies << "// " << path.filename().string() << ": " << text.size() << " bytes\n"
               << "extern constexpr std::string_view " << name << "(" << string_literal(text) << ", "
               << text.size() << ");\n\n";
    }
    out << "// Generated by pack_assets from" << names.str() << "; do not edit.\n\n"
        << "#include <string_view>\n\n"
        << "namespace " << space << " {\n\n"
        << bodies.str() << "}  // namespace " << space << "\n";
    write_atomically(out_path, out.str());
    return 0;
}

int run(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--scripts") return pack_scripts(argc, argv);
    if (argc < 4) {
        std::cerr << "usage: pack_assets <out.cpp> <page file>... <icon.png>\n";
        return 2;
    }
    const fs::path out_path = argv[1];
    const fs::path icon_path = argv[argc - 1];

    std::vector<Page> pages;
    std::vector<std::string> common_hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
    std::string launcher_hash;
    for (int i = 2; i < argc - 1; ++i) {
        const fs::path path = argv[i];
        const std::string name = path.filename().string();
        const std::string ext = path.extension().string();
        Page page{"/" + name, read_file(path), {}};
        for (const Page& other : pages)
            if (other.key == page.key) throw Failure("two page files named " + name);
        const bool text = ext == ".html" || ext == ".css" || ext == ".js";
        page.stored = brotli(page.bytes, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC);
        if (ext == ".js") {
            common_hashes.push_back(hash_source(page.bytes));
            if (name == "launcher.js") launcher_hash = common_hashes.back();
        } else if (ext == ".html") {
            std::vector<std::string> hashes;
            for (const std::string& script : inline_scripts(page.bytes)) hashes.push_back(hash_source(script));
            page_hashes.emplace_back(page.key, std::move(hashes));
        }
        pages.push_back(std::move(page));
    }
    if (launcher_hash.empty()) throw Failure("no launcher.js among the page files");
    const auto icon = read_icon(icon_path);

    std::ostringstream out;
    out << "// Generated by pack_assets from";
    for (const Page& page : pages) out << ' ' << page.key.substr(1);
    out << " and " << icon_path.filename().string() << "; do not edit.\n\n"
        << "#include <cstdint>\n#include <iterator>\n\n#include \"app/app_context.h\"\n\n"
        << "namespace mirefold_desktop {\nnamespace {\n\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        out << "// " << pages[i].key << ": " << pages[i].bytes.size() << " bytes, " << pages[i].stored.size()
            << " stored\n";
        write_bytes(out, "page_" + std::to_string(i), pages[i].stored);
    }
    out << "// 32x32 RGBA, straight alpha, rows top to bottom\n";
    write_bytes(out, "window_icon_rgba",
                std::string_view(reinterpret_cast<const char*>(icon.data()), icon.size()));
    out << "}  // namespace\n\n"
        << "const std::string_view launcher_script_hash = \"" << escaped(launcher_hash) << "\";\n\n"
        << "const shell::Assets& launcher_assets() {\n"
        << "    static const shell::Assets assets(\n        {\n";
    for (std::size_t i = 0; i < pages.size(); ++i)
        out << "            {\"" << escaped(pages[i].key) << "\", page_" << i << "},\n";
    out << "        },\n        {";
    for (std::size_t i = 0; i < common_hashes.size(); ++i)
        out << (i ? ", " : "") << '"' << escaped(common_hashes[i]) << '"';
    out << "},\n        {";
    for (std::size_t i = 0; i < page_hashes.size(); ++i) {
        out << (i ? ", " : "") << "{\"" << escaped(page_hashes[i].first) << "\", {";
        for (std::size_t k = 0; k < page_hashes[i].second.size(); ++k)
            out << (k ? ", " : "") << '"' << escaped(page_hashes[i].second[k]) << '"';
        out << "}}";
    }
    out << "});\n    return assets;\n}\n\n"
        << "shell::Icon default_window_icon() {\n"
        << "    return shell::Icon{" << icon_side << ", " << icon_side
        << ", {std::begin(window_icon_rgba), std::end(window_icon_rgba)}};\n}\n\n"
        << "}  // namespace mirefold_desktop\n";

    write_atomically(out_path, out.str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "pack_assets: " << e.what() << '\n';
        return 1;
    }
}
