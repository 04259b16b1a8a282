// A map that iterates in the order in which its keys were first inserted and keeps that order
// when entries are removed. Lookup, insertion and removal are O(1) on average; iteration skips
// removed entries, and the storage is compacted once half of it is dead.
#pragma once

#include <QHash>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tamvero {

// Which map and which state of its contents: a map gets a number of its own when it is made, and
// counts every change that may alter what it holds (handing out a value to change counts too).
// Two stamps are equal only for one map unchanged in between, so what was computed from a map
// can be kept while its stamp stays.
struct MapStamp {
    std::uint64_t map = 0;
    std::uint64_t changes = 0;
    bool operator==(const MapStamp&) const = default;
};

inline std::uint64_t new_map_number() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

template <typename K, typename V> class OrderedMap {
  public:
    struct Entry {
        K key;
        V value;
        bool alive = true;
    };

    OrderedMap() = default;
    OrderedMap(const OrderedMap& o) : entries_(o.entries_), index_(o.index_), dead_(o.dead_) {}
    OrderedMap(OrderedMap&& o) noexcept
        : entries_(std::move(o.entries_)), index_(std::move(o.index_)), dead_(std::exchange(o.dead_, 0)) {
        o.clear();
    }
    OrderedMap& operator=(const OrderedMap& o) {
        if (this != &o) {
            entries_ = o.entries_;
            index_ = o.index_;
            dead_ = o.dead_;
            ++changes_;
        }
        return *this;
    }
    OrderedMap& operator=(OrderedMap&& o) noexcept {
        if (this != &o) {
            entries_ = std::move(o.entries_);
            index_ = std::move(o.index_);
            dead_ = std::exchange(o.dead_, 0);
            ++changes_;
            o.clear();
        }
        return *this;
    }
    ~OrderedMap() = default;

    MapStamp stamp() const { return MapStamp{number_, changes_}; }
    // For a value changed through a pointer kept from an earlier find.
    void note_change() { ++changes_; }

    class const_iterator {
      public:
        const_iterator(const std::vector<Entry>* v, std::size_t i) : v_(v), i_(i) { skip(); }
        const Entry& operator*() const { return (*v_)[i_]; }
        const Entry* operator->() const { return &(*v_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            skip();
            return *this;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

      private:
        void skip() {
            while (i_ < v_->size() && !(*v_)[i_].alive) {
                ++i_;
            }
        }
        const std::vector<Entry>* v_;
        std::size_t i_;
    };

    const_iterator begin() const { return const_iterator(&entries_, 0); }
    const_iterator end() const { return const_iterator(&entries_, entries_.size()); }

    std::size_t size() const { return index_.size(); }
    bool empty() const { return index_.isEmpty(); }
    bool contains(const K& k) const { return index_.contains(k); }

    V* find(const K& k) {
        ++changes_;
        auto it = index_.constFind(k);
        return it == index_.cend() ? nullptr : &entries_[*it].value;
    }
    const V* find(const K& k) const {
        auto it = index_.constFind(k);
        return it == index_.cend() ? nullptr : &entries_[*it].value;
    }

    // The value under k, inserted at the end (default-constructed) when absent.
    V& operator[](const K& k) {
        ++changes_;
        auto it = index_.constFind(k);
        if (it != index_.cend()) {
            return entries_[*it].value;
        }
        index_.insert(k, entries_.size());
        entries_.push_back(Entry{k, V{}, true});
        return entries_.back().value;
    }

    // Room for n entries, so that filling the map up to them moves nothing.
    void reserve(std::size_t n) {
        entries_.reserve(n);
        index_.reserve(qsizetype(n));
    }

    // Inserts or replaces; a new key goes to the end, a known key keeps its place.
    void insert(const K& k, V v) { (*this)[k] = std::move(v); }

    bool remove(const K& k) {
        ++changes_;
        auto it = index_.find(k);
        if (it == index_.end()) {
            return false;
        }
        Entry& e = entries_[*it];
        e.alive = false;
        e.value = V{};
        index_.erase(it);
        ++dead_;
        if (dead_ > 32 && dead_ * 2 > entries_.size()) {
            compact();
        }
        return true;
    }

    // Removes, in order, every entry for which drop(key, value) holds, in one walk and without
    // looking a key up twice; a walk that removes nothing leaves the map's stamp as it was.
    template <typename Pred> std::size_t remove_if(Pred drop) {
        std::size_t removed = 0;
        for (Entry& e : entries_) {
            if (!e.alive || !drop(std::as_const(e.key), std::as_const(e.value))) {
                continue;
            }
            index_.remove(e.key);
            e.alive = false;
            e.value = V{};
            ++removed;
        }
        if (removed != 0) {
            ++changes_;
            dead_ += removed;
            if (dead_ > 32 && dead_ * 2 > entries_.size()) {
                compact();
            }
        }
        return removed;
    }

    // The keys in order: a snapshot to walk while entries are removed.
    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(size());
        for (const auto& e : *this) {
            out.push_back(e.key);
        }
        return out;
    }

    void clear() {
        entries_.clear();
        index_.clear();
        dead_ = 0;
        ++changes_;
    }

  private:
    void compact() {
        std::vector<Entry> live;
        live.reserve(index_.size());
        for (auto& e : entries_) {
            if (e.alive) {
                index_[e.key] = live.size();
                live.push_back(std::move(e));
            }
        }
        entries_ = std::move(live);
        dead_ = 0;
    }

    std::vector<Entry> entries_;
    QHash<K, std::size_t> index_;
    std::size_t dead_ = 0;
    std::uint64_t number_ = new_map_number();
    std::uint64_t changes_ = 0;
};

// The same order for a handful of keys (a sample's targets): the entries in one vector, found by
// walking it. No hashing and no second allocation, which is what rebuilding such maps for every
// sample of a run costs most.
template <typename K, typename V> class SmallOrderedMap {
  public:
    struct Entry {
        K key;
        V value;
    };
    using const_iterator = typename std::vector<Entry>::const_iterator;

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool contains(const K& k) const { return find(k) != nullptr; }

    V* find(const K& k) {
        for (Entry& e : entries_) {
            if (e.key == k) {
                return &e.value;
            }
        }
        return nullptr;
    }
    const V* find(const K& k) const { return const_cast<SmallOrderedMap*>(this)->find(k); }

    // The value under k, inserted at the end (default-constructed) when absent.
    V& operator[](const K& k) {
        if (V* v = find(k)) {
            return *v;
        }
        entries_.push_back(Entry{k, V{}});
        return entries_.back().value;
    }

    // The keys in order.
    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(size());
        for (const Entry& e : entries_) {
            out.push_back(e.key);
        }
        return out;
    }

    void clear() { entries_.clear(); }

  private:
    std::vector<Entry> entries_;
};

} // namespace tamvero
