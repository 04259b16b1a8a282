// What the window's parts share: the gaps of the grid, plain labels, the labelled fields of the
// entry rows, the headed areas of the splitters and the lists kept in the settings.
#pragma once

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tamvero {

// Gaps around every part of the grid; the buttons keep the horizontal gap on all four sides.
inline constexpr int PAD_X = 10;
inline constexpr int PAD_Y = 5;
// Between an area's heading and its part: the heading belongs to the part below it.
inline constexpr int HEADING_GAP = PAD_Y;

inline QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A label with its field to the right; the field takes the rest of the row, a button (if any)
// stands after it.
inline QHBoxLayout* labelledField(const QString& text, QLineEdit* field, QWidget* parent,
                                  QWidget* after = nullptr) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QLabel* label = plainLabel(text, parent);
    label->setBuddy(field);
    row->addWidget(label);
    row->addWidget(field, 1);
    if (after != nullptr) {
        row->addSpacing(4);
        row->addWidget(after);
    }
    return row;
}

// Makes box an area of the splitters: its heading (its first child label), its part below.
inline void headArea(QWidget* box, const QString& heading, QLayout* part) {
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(HEADING_GAP);
    column->addWidget(plainLabel(heading, box), 0, Qt::AlignLeft);
    column->addLayout(part, 1);
}

// A list kept in the settings, newest first: the entry moves to the front (or leaves the list
// when `keep` is false), at most `limit` entries stay.
inline QStringList updatedList(const QString& key, const QString& entry, bool keep, int limit) {
    QSettings settings;
    QStringList list = settings.value(key).toStringList();
    list.removeAll(entry);
    if (keep) {
        list.prepend(entry);
    }
    while (list.size() > limit) {
        list.removeLast();
    }
    settings.setValue(key, list);
    return list;
}

} // namespace tamvero
