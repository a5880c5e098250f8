#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

// The items one worker thread hands to the GUI thread, first in first out,
// with a bound: a GUI thread that falls behind a flood costs at most Bound
// items of memory. An item that finds the queue full is dropped and counted
// (items the owner must not lose, such as changes of the link, go in all
// the same); the first item that finds room again is preceded by one note
// of how many were dropped. Not locked: its owner holds its own mutex
// around every call.
template <class T> class THandOverQueue {
public:
    explicit THandOverQueue(size_t Bound) : FBound(Bound) {}

    // Appends Item (always when Keep), or drops and counts it. Note(count)
    // makes the item that tells of the drops. Returns how many items were
    // appended (0, 1 or 2): one wake-up of the receiver each.
    template <class TNote> int Push(T Item, bool Keep, TNote&& Note) {
        if (FItems.size() >= FBound && !Keep) {
            ++FDropped;
            return 0;
        }
        int added = 0;
        if (FDropped > 0) {
            FItems.push_back(Note(std::exchange(FDropped, 0)));
            ++added;
        }
        FItems.push_back(std::move(Item));
        return added + 1;
    }

    std::optional<T> Take() {
        if (FItems.empty())
            return std::nullopt;
        T item = std::move(FItems.front());
        FItems.pop_front();
        return item;
    }

    void Clear() {
        FItems.clear();
        FDropped = 0;
    }
    size_t Size() const { return FItems.size(); }

private:
    const size_t FBound;
    std::deque<T> FItems;
    int64_t FDropped = 0;
};
