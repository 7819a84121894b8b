// Buffers for secrets (passwords and the names typed with them): zero-filled when made and
// zero-filled again before their memory goes back, so no copy of a password stays in the heap.
#pragma once

#include <cstddef>
#include <cwchar>
#include <string_view>
#include <vector>

namespace platform {

// Fills memory with zeros in a way the compiler may not leave out.
void SecureZero(void* data, std::size_t size);

// A fixed-size, zero-terminated buffer of characters for a secret. Its size never changes, so
// its memory is never moved and left behind.
template <typename Char>
class SecureBuffer {
public:
    explicit SecureBuffer(std::size_t chars) : data_(chars, Char{}) {}
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;
    ~SecureBuffer() { Clear(); }

    void Clear() { SecureZero(data_.data(), data_.size() * sizeof(Char)); }
    Char* Data() { return data_.data(); }
    const Char* Data() const { return data_.data(); }
    // The number of characters, with room for the terminating zero.
    std::size_t Chars() const { return data_.size(); }
    std::basic_string_view<Char> View() const {
        std::size_t length = 0;
        while (length < data_.size() && data_[length] != Char{}) {
            ++length;
        }
        return {data_.data(), length};
    }
    bool Empty() const { return data_.empty() || data_[0] == Char{}; }

private:
    std::vector<Char> data_;
};

using SecureWideBuffer = SecureBuffer<wchar_t>;

// A growing run of bytes for a secret: wiped before every reallocation and when destroyed.
class SecureBytes {
public:
    SecureBytes() = default;
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    ~SecureBytes() { Clear(); }

    void Append(const char* data, std::size_t size) {
        if (bytes_.size() + size > bytes_.capacity()) {
            std::vector<char> larger;
            larger.reserve((bytes_.size() + size) * 2 + 64);
            larger.assign(bytes_.begin(), bytes_.end());
            Clear();
            bytes_.swap(larger);
        }
        bytes_.insert(bytes_.end(), data, data + size);
    }
    void Push(char c) { Append(&c, 1); }
    // Drops the last byte (a character being erased at a prompt).
    void PopBack() {
        if (!bytes_.empty()) {
            bytes_.back() = 0;
            bytes_.pop_back();
        }
    }
    void Clear() {
        SecureZero(bytes_.data(), bytes_.capacity());
        bytes_.clear();
    }
    const char* Data() const { return bytes_.data(); }
    std::size_t Size() const { return bytes_.size(); }
    bool Empty() const { return bytes_.empty(); }
    std::string_view View() const { return {bytes_.data(), bytes_.size()}; }

private:
    std::vector<char> bytes_;
};

}  // namespace platform
