#include "main/log_writer.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace helper::logging {

LineQueue::LineQueue(std::size_t capacity) : slots_(capacity) {}

bool LineQueue::push(std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (count_ == slots_.size()) {
            ++dropped_;
            return false;
        }
        slots_[(head_ + count_) % slots_.size()] = std::move(line);
        ++count_;
    }
    ready_.notify_one();
    return true;
}

std::string LineQueue::pop() {
    NORV_DCHECK_ON_SEQUENCE(consumer_);
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return count_ != 0; });
    std::string line = std::move(slots_[head_]);
    slots_[head_] = std::string();
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return line;
}

std::size_t LineQueue::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

namespace {

Result<std::ofstream> open_append(const std::filesystem::path& path) {
    errno = 0;
    std::ofstream file(path, std::ios::out | std::ios::app | std::ios::binary);
    if (!file) {
        const int code = errno;
        return fail(code != 0 ? std::strerror(code) : "열 수 없습니다");
    }
    return file;
}

}  // namespace

Result<std::ofstream> open_log_file(const std::filesystem::path& dir) {
    const auto path = dir / LOG_FILE_NAME;
    auto file = open_append(path);
    if (!file) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        file = open_append(path);
    }
    return with_context(std::move(file),
                        fmt::format("로그 파일을 열지 못했습니다 ({})", path.string()));
}

LogWriter::LogWriter(Key, std::ofstream file, std::size_t capacity)
    : file_(std::move(file)), queue_(capacity) {}

Result<std::shared_ptr<LogWriter>> LogWriter::start(std::ofstream file, std::size_t capacity) {
    auto writer = std::make_shared<LogWriter>(Key{}, std::move(file), capacity);
    try {
        std::thread([writer] { writer->run(); }).detach();
    } catch (const std::system_error& e) {
        return fail(Error(e.what()).context("로그 기록 스레드를 시작하지 못했습니다"));
    }
    return writer;
}

void LogWriter::run() {
    for (;;) {
        const std::string line = queue_.pop();
        // write + flush hands the line to the file in one write call (the stream buffer is
        // written together with a longer line), so lines of several copies of the program
        // appending at once never mix.
        file_.write(line.data(), static_cast<std::streamsize>(line.size()));
        file_.flush();
        if (!file_) {
            file_.clear();  // a failed write loses its line; the next one is tried anew
        }
    }
}

}  // namespace helper::logging
