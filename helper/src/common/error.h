#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace helper {

// An error value: the cause and the context sentences callers put in front of it.
// Shown outermost first, joined by ": ".
class Error {
public:
    explicit Error(std::string cause) { chain_.push_back(std::move(cause)); }

    // Puts a context sentence in front of the chain (it becomes the outermost part).
    Error&& context(std::string sentence) && {
        chain_.insert(chain_.begin(), std::move(sentence));
        return std::move(*this);
    }
    Error context(std::string sentence) const& {
        Error copy = *this;
        return std::move(copy).context(std::move(sentence));
    }

    // Outermost first; never empty.
    const std::vector<std::string>& chain() const { return chain_; }
    const std::string& outermost() const { return chain_.front(); }
    const std::string& cause() const { return chain_.back(); }

    // The whole chain as one text: "context: inner context: cause".
    std::string full_text() const {
        std::string out = chain_.front();
        for (std::size_t i = 1; i < chain_.size(); ++i) {
            out += ": ";
            out += chain_[i];
        }
        return out;
    }

private:
    std::vector<std::string> chain_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string cause) {
    return std::unexpected<Error>(Error(std::move(cause)));
}

inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

// Wraps the error of a failed result with a context sentence; passes a success through.
template <class T>
Result<T> with_context(Result<T> result, std::string sentence) {
    if (!result) {
        return std::unexpected<Error>(std::move(result.error()).context(std::move(sentence)));
    }
    return result;
}

}  // namespace helper
