// A temporary folder for test fixtures, removed with everything in it when
// the test ends.
#ifndef FIXTURE_DIR_H
#define FIXTURE_DIR_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

class fixture_dir {
public:
    fixture_dir() {
        // mkdtemp writes the folder's real name over the X's, so it gets a string of its own, and
        // root_ is taken only after it has succeeded.
        std::string tmpl = (std::filesystem::temp_directory_path() / "qv-test.XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
    }
    ~fixture_dir() {
        // With the error code, a folder that cannot be removed throws nothing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // A copy would remove the folder while the other object still uses it.
    fixture_dir(const fixture_dir &) = delete;
    fixture_dir &operator=(const fixture_dir &) = delete;

    // Without an argument the result ends in a slash, as joining an empty path adds one; an
    // absolute argument would replace root_ altogether.
    std::string path(const std::string &relative = "") const { return (root_ / relative).string(); }

    // Writes the bytes (NULs included) to the relative path, making folders.
    std::string write(const std::string &relative, const std::string &bytes) const {
        std::filesystem::path p = root_ / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }

    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::string read(const std::string &relative) const {
        std::ifstream in(root_ / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void mkdir(const std::string &relative) const { std::filesystem::create_directories(root_ / relative); }

private:
    std::filesystem::path root_;
};

#endif
