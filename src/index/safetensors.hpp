#pragma once
// Read-only access to the 32-bit float tensors of a .safetensors file through
// a memory map: an 8-byte little-endian header length, a JSON header naming
// each tensor's dtype, shape and byte range, then the raw data.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::index::detail {

struct TensorView {
    const float* data = nullptr;
    std::vector<std::int64_t> shape;
    std::size_t elements() const;
};

class SafeTensors {
public:
    static std::expected<SafeTensors, std::string> open(const std::filesystem::path& file);

    SafeTensors(SafeTensors&&) noexcept;
    SafeTensors& operator=(SafeTensors&&) noexcept;
    ~SafeTensors();

    bool contains(std::string_view name) const;
    // The tensor, which must be F32 of the given shape (when one is given).
    std::expected<TensorView, std::string> get(std::string_view name,
                                               const std::vector<std::int64_t>& shape = {}) const;

private:
    SafeTensors() = default;
    struct Entry {
        std::string dtype;
        std::vector<std::int64_t> shape;
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    void* map_ = nullptr;
    std::size_t map_size_ = 0;
    std::size_t data_offset_ = 0;
    std::map<std::string, Entry, std::less<>> entries_;
    // Copies of tensors whose bytes are not 4-byte aligned in the file.
    mutable std::vector<std::unique_ptr<float[]>> copies_;
};

}  // namespace tolvan::index::detail
