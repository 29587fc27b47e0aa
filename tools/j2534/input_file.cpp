#include "input_file.h"

#include <filesystem>
#include <stdexcept>

namespace qlq::app {

void CheckInputFile(const std::string& path, uintmax_t maxBytes) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        return;
    if (std::filesystem::is_directory(status))
        throw std::runtime_error(path + " is a directory, not a file");
    if (!std::filesystem::is_regular_file(status))
        throw std::runtime_error(path + " is not a regular file");
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > maxBytes)
        throw std::runtime_error(path + " has " + std::to_string(size) + " bytes; at most " +
                                 std::to_string(maxBytes) + " bytes are read");
}

}  // namespace qlq::app
