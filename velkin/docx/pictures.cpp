// The Word import with its pictures stored on several threads. Storing a
// screenshot (decoding it and writing it as lossless WebP) costs a hundred
// times more than reading its paragraph, and the address a page gets for it
// comes from the stored bytes, so the reading cannot go on without it. The
// document is therefore read twice: once to learn which pictures the import
// stores, in which order (only the reading itself knows: a picture in a table
// of contents, in deleted text or past the limits is never stored), and once
// more with every save answered from what the threads stored meanwhile. Both
// readings are the one-thread reading, so pages, report and stored files are
// the same as there; the threads start storing while the second reading runs.
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "velkin/docx/reader.h"

namespace velkin::docx {

namespace {

// One distinct picture: the first part that holds these bytes.
struct Job {
    std::string part;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t weight = 0;
    bool done = false;
    std::string src;
    std::exception_ptr error;
};

// The pictures the first reading would store, each distinct content once,
// and what that reading gave (the import itself when it stored nothing).
struct Plan {
    std::vector<Job> jobs;
    std::unordered_map<std::string, std::size_t> of_part;
    Result first;
};

Plan plan_pictures(std::string_view blob, std::string_view file_name, const ImageStore& store) {
    Plan plan;
    Reader r(blob, nullptr);
    // Equal bytes under two part names are one picture: the second is found
    // by size and hash, then compared whole (read once more; duplicates are
    // rare and small next to storing them twice).
    std::unordered_multimap<std::size_t, std::size_t> by_hash;
    r.store = [&](const std::string& part, const std::string& bytes, const std::string& name) {
        std::size_t hash = std::hash<std::string_view>{}(bytes);
        auto [from, to] = by_hash.equal_range(hash);
        for (auto it = from; it != to; ++it) {
            const Job& other = plan.jobs[it->second];
            if (other.size != bytes.size()) continue;
            Trouble ignored;
            if (read_member(r.zip.get(), other.part, ignored) == bytes) {
                plan.of_part.emplace(part, it->second);
                return std::string("img/");
            }
        }
        std::size_t at = plan.jobs.size();
        std::uint64_t weight = store.weight ? store.weight(bytes) : bytes.size();
        plan.jobs.push_back(Job{part, name, bytes.size(), weight, false, {}, {}});
        plan.of_part.emplace(part, at);
        by_hash.emplace(hash, at);
        // Any address will do: the first reading only counts what it stores.
        return std::string("img/");
    };
    plan.first = read_document(r, file_name);
    return plan;
}

// The threads that store the planned pictures. Each takes the heaviest
// picture that still fits in the budget beside those in flight, so that small
// ones fill the room a big one leaves and the last to finish is a small one.
class Storing {
public:
    Storing(std::string_view blob, Plan& plan, const ImageStore& store) : blob_(blob), plan_(plan), store_(store) {
        for (std::size_t i = 0; i < plan_.jobs.size(); ++i) order_.push_back(i);
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::size_t a, std::size_t b) { return plan_.jobs[a].weight > plan_.jobs[b].weight; });
        taken_.assign(order_.size(), false);
        unsigned n = static_cast<unsigned>(std::min<std::size_t>(std::max(store_.threads, 1u), order_.size()));
        try {
            for (unsigned t = 0; t < n; ++t) threads_.emplace_back([this] { work(); });
        } catch (...) {
            finish();  // the system gave no more threads: none may outlive us
            throw;
        }
    }
    // A failed second reading stops what has not begun.
    ~Storing() { finish(); }
    Storing(const Storing&) = delete;
    Storing& operator=(const Storing&) = delete;

    // The answer the save of this job gave, once it is there.
    std::string answer(std::size_t job) {
        std::unique_lock lock(m_);
        Job& j = plan_.jobs[job];
        changed_.wait(lock, [&] { return j.done; });
        if (j.error) std::rethrow_exception(j.error);
        return j.src;
    }

private:
    void finish() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

    // The next job to take, or nothing while none fits; under m_.
    std::optional<std::size_t> pick() {
        for (std::size_t k = 0; k < order_.size(); ++k) {
            if (taken_[k]) continue;
            const Job& j = plan_.jobs[order_[k]];
            if (held_ == 0 || held_ + j.weight <= store_.budget) {
                taken_[k] = true;
                ++started_;
                return k;
            }
        }
        return std::nullopt;
    }

    void work() {
        Zip zip;  // a handle of this thread's own
        for (;;) {
            std::size_t job;
            {
                std::unique_lock lock(m_);
                std::optional<std::size_t> k;
                changed_.wait(lock, [&] { return stop_ || started_ == order_.size() || (k = pick()); });
                if (!k) return;
                job = order_[*k];
                held_ += plan_.jobs[job].weight;
            }
            Job& j = plan_.jobs[job];
            std::string src;
            std::exception_ptr error;
            try {
                if (!zip) zip = open_zip(blob_);
                Trouble ignored;  // the second reading raises its own
                auto bytes = read_member(zip.get(), j.part, ignored);
                if (!bytes) throw std::runtime_error("часть документа не прочитать");
                src = store_.save(*bytes, j.name);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(m_);
                held_ -= j.weight;
                j.src = std::move(src);
                j.error = error;
                j.done = true;
            }
            changed_.notify_all();
            // Counted under the same lock as it is told, so that the count
            // told never goes back.
            std::lock_guard lock(progress_m_);
            ++stored_;
            if (store_.progress) store_.progress(stored_, static_cast<int>(order_.size()));
        }
    }

    std::string_view blob_;
    Plan& plan_;
    const ImageStore& store_;
    std::vector<std::size_t> order_;
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<bool> taken_;
    std::size_t started_ = 0;
    bool stop_ = false;
    std::uint64_t held_ = 0;
    std::mutex progress_m_;
    int stored_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace

Result parse(std::string_view blob, const ImageStore& images, std::string_view file_name) {
    Plan plan = plan_pictures(blob, file_name, images);
    if (images.progress) images.progress(0, static_cast<int>(plan.jobs.size()));
    if (plan.jobs.empty()) return std::move(plan.first);
    Storing storing(blob, plan, images);
    Reader r(blob, nullptr);
    r.store = [&](const std::string& part, const std::string& bytes, const std::string& name) {
        auto it = plan.of_part.find(part);
        // Only a picture that failed lets a later one in under the limits,
        // past what the plan saw: that one is stored here.
        if (it == plan.of_part.end()) return images.save(bytes, name);
        return storing.answer(it->second);
    };
    return read_document(r, file_name);
}

}  // namespace velkin::docx
