#include "core/catalogue.h"

#include "core/text.h"

#include <array>
#include <cstddef>
#include <iterator>

namespace tamvero {

const std::vector<std::pair<QString, QString>> research_targets_channel_dict = {
    {QStringLiteral("O"), FAM},
    {QStringLiteral("EGFREX18G719X"), FAM},
    {QStringLiteral("EGFREX19DELX"), FAM},
    {QStringLiteral("EGFREX20T790M"), FAM},
    {QStringLiteral("EGFREX20S768I"), FAM},
    {QStringLiteral("EGFREX20C797X"), FAM},
    {QStringLiteral("EGFREX20INS"), FAM},
    {QStringLiteral("EGFREX21L858R"), FAM},
    {QStringLiteral("EGFREX21L861Q"), FAM},
    {QStringLiteral("IPC"), HEX},
};

const QStringList qc_table_columns_ordered_list = {
    QStringLiteral("O"),
    QStringLiteral("EGFREX18G719X"),
    QStringLiteral("EGFREX19DELX"),
    QStringLiteral("EGFREX20T790M"),
    QStringLiteral("EGFREX20S768I"),
    QStringLiteral("EGFREX20C797X"),
    QStringLiteral("EGFREX20INS"),
    QStringLiteral("EGFREX21L858R"),
    QStringLiteral("EGFREX21L861Q"),
};

namespace {

struct TargetInfo {
    const char* key;
    const char* report_name;
    const char* qc_first; // first line of the QC table header
    const char* qc_second;
    long start;
    long end;
    double dmo_min;
    double dmo_max;
    const char* exon;
    const char* protein; // HGVS on EGFR_PROTEIN; "" for a target that stands for a group of changes
};

// One row per EGFR target; O and IPC are handled apart.
constexpr TargetInfo egfr_targets[] = {
    {"EGFREX18G719X", "EGFR ex18 G719X", "EGFR ex18", "G719X", 55174010, 55174018, 3.0, 10.0, "18", ""},
    {"EGFREX19DELX", "EGFR ex19 delX", "EGFR ex19", "delX", 55174769, 55174781, 3.0, 10.0, "19", ""},
    {"EGFREX20T790M", "EGFR ex20 T790M", "EGFR ex20", "T790M", 55181372, 55181381, 4.0, 14.0, "20",
     "p.(Thr790Met)"},
    {"EGFREX20S768I", "EGFR ex20 S768I", "EGFR ex20", "S768I", 55181306, 55181316, 3.0, 14.0, "20",
     "p.(Ser768Ile)"},
    {"EGFREX20C797X", "EGFR ex20 C797X", "EGFR ex20", "C797X", 55181394, 55181405, 4.0, 14.0, "20", ""},
    {"EGFREX20INS", "EGFR ex20 ins", "EGFR ex20", "ins", 55181315, 55181324, 4.0, 15.0, "20", ""},
    {"EGFREX21L858R", "EGFR ex21 L858R", "EGFR ex21", "L858R", 55191817, 55191825, 3.0, 14.0, "21",
     "p.(Leu858Arg)"},
    {"EGFREX21L861Q", "EGFR ex21 L861Q", "EGFR ex21", "L861Q", 55191828, 55191838, 3.0, 14.0, "21",
     "p.(Leu861Gln)"},
};

const TargetInfo* egfr_info(const QString& key) {
    for (const auto& t : egfr_targets) {
        if (key == QLatin1String(t.key)) {
            return &t;
        }
    }
    return nullptr;
}

} // namespace

std::optional<QString> channel_of_target(const QString& key) {
    for (const auto& [k, ch] : research_targets_channel_dict) {
        if (k == key) {
            return ch;
        }
    }
    return std::nullopt;
}

bool is_fam_target(const QString& key) {
    return qc_table_columns_ordered_list.contains(key);
}

bool is_egfr_target(const QString& key) {
    return egfr_info(key) != nullptr;
}

QString target_titles_for_report(const QString& key) {
    const auto* t = egfr_info(key);
    return t ? QString::fromUtf8(t->exon) : QString();
}

const QString EGFR_TRANSCRIPT = QStringLiteral("NM_005228.5");
const QString EGFR_PROTEIN = QStringLiteral("NP_005219.2");

QString protein_hgvs(const QString& target_key) {
    const auto* t = egfr_info(target_key);
    if (!t || *t->protein == '\0') {
        return QString();
    }
    return EGFR_PROTEIN + u':' + QString::fromUtf8(t->protein);
}

std::optional<QString> search_target(const QString& text) {
    QString swapped = text;
    for (QChar& c : swapped) {
        c = repl(c);
    }
    QString rest = normalise_cell(swapped);
    rest.replace(QLatin1String("EGFR"), QString());
    if (match_o(rest)) {
        return TARGET_O;
    }
    // Length in code points.
    if (QStringView(rest).toUcs4().size() < 3) {
        return std::nullopt;
    }
    std::optional<QString> found;
    for (const auto& entry : research_targets_channel_dict) {
        if (entry.first.contains(rest)) {
            if (found) {
                return std::nullopt; // names several targets
            }
            found = entry.first;
        }
    }
    return found;
}

QString targets_names_for_report(const QString& key) {
    // Made once: the stages' messages and the outputs of every file ask for them.
    static const std::array<QString, std::size(egfr_targets)> names = [] {
        std::array<QString, std::size(egfr_targets)> out;
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = QString::fromUtf8(egfr_targets[i].report_name);
        }
        return out;
    }();
    if (const auto* t = egfr_info(key)) {
        return names[std::size_t(t - egfr_targets)];
    }
    return key; // "O" and "IPC" are their own report names
}

QString targets_names_for_report_table(const QString& key, CaptionLayout layout) {
    const auto* t = egfr_info(key);
    if (!t) {
        return targets_names_for_report(key);
    }
    if (layout == CaptionLayout::wide) {
        return QString::fromUtf8(t->report_name);
    }
    return QString::fromUtf8(t->qc_first) + QStringLiteral("<br />") + QString::fromUtf8(t->qc_second);
}

QString targets_names_for_qc_table(const QString& key) {
    if (key == TARGET_O) {
        return QStringLiteral("O\n");
    }
    if (const auto* t = egfr_info(key)) {
        return QString::fromUtf8(t->qc_first) + QLatin1Char('\n') + QString::fromUtf8(t->qc_second);
    }
    return key;
}

std::optional<Region> target_region(const QString& key) {
    if (const auto* t = egfr_info(key)) {
        return Region{t->start, t->end};
    }
    return std::nullopt;
}

QString target_researched_region_for_report(const QString& key, RegionLayout layout) {
    const auto r = target_region(key);
    if (!r) {
        return {};
    }
    const QString s = QString::number(r->start);
    const QString e = QString::number(r->end);
    switch (layout) {
    case RegionLayout::wide:
        return QStringLiteral("chr7:") + s + QStringLiteral("-") + e;
    case RegionLayout::medium:
        return QStringLiteral("chr7: ") + s + QStringLiteral("-<br />") + e;
    case RegionLayout::compact:
        return QStringLiteral("chr7:<br />") + s + QStringLiteral("-<br />") + e;
    }
    return {};
}

std::optional<DmoRange> targets_dmo_etalon_range(const QString& key) {
    if (const auto* t = egfr_info(key)) {
        return DmoRange{t->dmo_min, t->dmo_max};
    }
    return std::nullopt;
}

bool is_control_sample(const QString& name) {
    return name == SAMPLE_PKO || name == SAMPLE_NTC;
}

const std::vector<MarkExplanation> result_mark_legend = {
    {QC_NOT_LOADED, QC_NOT_LOADED, QStringLiteral("Образец не исследовался.")},
    {QC_FAILURE, QC_FAILURE, QStringLiteral("Образец проанализировать нельзя.")},
    {QC_MUT, QC_MUT,
     QStringLiteral("В образце выявлена мутация. Для ее идентификации необходимо провести секвенирование по "
                    "методу Сэнгера.")},
    {QC_REF, QStringLiteral("\u0420"),
     QStringLiteral("В образце последовательность ДНК соответствует референсному геному человека.")},
};

QString result_mark_legend_text(const QString& mark) {
    for (const MarkExplanation& e : result_mark_legend) {
        if (e.mark == mark) {
            return e.text;
        }
    }
    return {};
}

const QString MESSAGE_NO_NTC = QStringLiteral(
    "Внимание! В постановку ПЦР не были включены образцы NTC. Результаты анализа данных могут быть "
    "недостоверными из-за контаминации исследуемых образцов.");

const QString MESSAGE_NO_REPETITIONS_PKO = QStringLiteral(
    "Внимание! В постановке ПЦР образцы PKO были выполнены без повторов. Результаты анализа данных могут "
    "быть недостоверными из-за отсутствия коррекции погрешности измерений значений Cq программным "
    "обеспечением амплификатора и возможных ошибок выполнения подготовки реакционных смесей или внесения "
    "в них образца PKO.");

bool match_o(const QString& text) {
    if (text.size() != 1) {
        return false;
    }
    const char16_t c = text.at(0).unicode();
    return c == u'O' || c == u'o' || c == u'\u041E' || c == u'\u043E' || c == u'0';
}

namespace {
bool match_three(const QString& text, char16_t a, char16_t b, char16_t c) {
    if (text.size() != 3) {
        return false;
    }
    auto eq = [](QChar ch, char16_t upper) {
        return ch.unicode() == upper || ch.unicode() == upper + (u'a' - u'A');
    };
    return eq(text.at(0), a) && eq(text.at(1), b) && eq(text.at(2), c);
}
} // namespace

bool match_ntc(const QString& text) {
    return match_three(text, u'N', u'T', u'C');
}
bool match_pko(const QString& text) {
    return match_three(text, u'P', u'K', u'O');
}

const std::vector<std::pair<QChar, QChar>> repl_dict = {
    {QChar(0x0415), QChar('E')}, {QChar(0x0435), QChar('E')}, {QChar(0x0425), QChar('X')},
    {QChar(0x0445), QChar('X')}, {QChar(0x041E), QChar('O')}, {QChar(0x043E), QChar('O')},
    {QChar(0x0421), QChar('C')}, {QChar(0x0441), QChar('C')}, {QChar(0x041C), QChar('M')},
    {QChar(0x043C), QChar('M')}, {QChar(0x0420), QChar('P')}, {QChar(0x0440), QChar('P')},
};

QChar repl(QChar c) {
    for (const auto& [from, to] : repl_dict) {
        if (from == c) {
            return to;
        }
    }
    return c;
}

} // namespace tamvero
