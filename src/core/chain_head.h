// The head of the history's hash chain as the files written from an analysis carry it: a page of
// a protocol or an LIS export kept outside the database proves later (history verify --head)
// that the chain up to that link is still the one it was.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tamvero {

// One link of the chain: its position (1, 2, ...) and its SHA-256 (lowercase hex).
struct ChainHead {
    qint64 position = 0;
    QString sha256;
};

// What a file knows of the chain when it is written: the head as it then stood, or why there
// is none (no history kept, or the history could not be reached).
struct ChainAnchor {
    enum class State { NoHistory, Unreachable, Head };
    State state = State::NoHistory;
    ChainHead head; // State::Head only
};

// Hex digits of the hash in the short form: 64 bits, far more than any lab's chain could match
// by chance.
inline constexpr int SHORT_HEAD_DIGITS = 16;

// "12:1a2b3c4d5e6f7a8b": the position and the first SHORT_HEAD_DIGITS digits of the hash; with
// full, every digit.
QString chain_head_text(const ChainHead& head, bool full = false);

// A protocol footer's words: "Голова цепочки истории: 12:1a2b3c4d5e6f7a8b", or why there is none.
QString chain_anchor_text(const ChainAnchor& anchor);

// A head as a user gives it back: the full hash (64 hex digits), or "N:HEX" with the position
// and at least SHORT_HEAD_DIGITS leading digits of the hash (the short form a protocol prints, or
// the full one the exports carry). Letters in any case. Nothing for anything else.
struct HeadReference {
    std::optional<qint64> position;
    QString sha256_prefix; // lowercase
    bool matches(qint64 position, const QString& sha256) const;
};
std::optional<HeadReference> parse_chain_head(const QString& text);

} // namespace tamvero
