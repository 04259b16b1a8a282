#include "core/chain_head.h"

#include <QRegularExpression>

namespace tamvero {

QString chain_head_text(const ChainHead& head, bool full) {
    return QStringLiteral("%1:%2")
        .arg(head.position)
        .arg(full ? head.sha256 : head.sha256.left(SHORT_HEAD_DIGITS));
}

QString chain_anchor_text(const ChainAnchor& anchor) {
    switch (anchor.state) {
    case ChainAnchor::State::Head:
        return QStringLiteral("Голова цепочки истории: ") + chain_head_text(anchor.head);
    case ChainAnchor::State::Unreachable:
        return QStringLiteral("Голова цепочки истории не указана: история анализов недоступна");
    case ChainAnchor::State::NoHistory:
        break;
    }
    return QStringLiteral("История анализов не ведётся");
}

bool HeadReference::matches(qint64 link_position, const QString& sha256) const {
    return (!position || *position == link_position) && sha256.startsWith(sha256_prefix, Qt::CaseInsensitive);
}

std::optional<HeadReference> parse_chain_head(const QString& text) {
    static const QRegularExpression full(QStringLiteral("^[0-9a-fA-F]{64}$"));
    static const QRegularExpression short_form(
        QStringLiteral("^([1-9][0-9]{0,17}):([0-9a-fA-F]{%1,64})$").arg(SHORT_HEAD_DIGITS));
    const QString t = text.trimmed();
    if (full.match(t).hasMatch()) {
        return HeadReference{std::nullopt, t.toLower()};
    }
    if (const QRegularExpressionMatch m = short_form.match(t); m.hasMatch()) {
        return HeadReference{m.captured(1).toLongLong(), m.captured(2).toLower()};
    }
    return std::nullopt;
}

} // namespace tamvero
