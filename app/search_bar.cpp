/*
 * Gathers the search fields into a TreeFilter and signals when it is time to search. The fields'
 * signals meet in changed(), typed names after a short pause, and changed() emits searchRequested
 * unless reset() is at work. The receiver then calls filter(), which reads every field afresh, so
 * the signal carries no data and one search covers all edits made so far.
 */
#include "app/search_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

// Typing waits this long for the next key before the tree is searched.
constexpr int kTypingPauseMs = 300;

// Sizes are typed in KB (1024 bytes), as the tree shows them.
std::optional<std::uint64_t> kilobytes(const QLineEdit* field) {
    bool ok = false;
    const double value = field->text().trimmed().toDouble(&ok);
    // Empty or unreadable text gives no value rather than 0, so that "no limit" stays distinct
    // from "0 KB".
    if (!ok || value < 0) return std::nullopt;
    // Fractions count and the result is cut to whole bytes: 1.5 gives 1536, 0.01 gives 10.
    return static_cast<std::uint64_t>(value * 1024.0);
}

}  // namespace

SearchBar::SearchBar(QWidget* parent) : QWidget(parent) {
    pattern_ = new QLineEdit(this);
    pattern_->setObjectName(QStringLiteral("searchPattern"));
    pattern_->setPlaceholderText(QStringLiteral("文件名（可用 * ?）"));
    pattern_->setClearButtonEnabled(true);
    kind_ = new QComboBox(this);
    kind_->setObjectName(QStringLiteral("searchKind"));
    // Entries are added in the order of the enum, so an entry's index is its FileKind; filter()
    // casts it back and relies on that.
    for (int k = 0; k < kFileKindCount; ++k) kind_->addItem(fileKindText(static_cast<FileKind>(k)));
    deletedOnly_ = new QCheckBox(QStringLiteral("只显示删除的文件"), this);
    deletedOnly_->setObjectName(QStringLiteral("searchDeleted"));
    intactOnly_ = new QCheckBox(QStringLiteral("只显示完好的文件"), this);
    intactOnly_->setObjectName(QStringLiteral("searchIntact"));
    minSize_ = new QLineEdit(this);
    maxSize_ = new QLineEdit(this);
    for (QLineEdit* field : {minSize_, maxSize_}) {
        // The upper bound keeps the conversion to bytes in range: 1e12 KB is about 1.02e15 bytes,
        // well within 64 bits.
        field->setValidator(new QDoubleValidator(0, 1e12, 2, field));
        field->setMaximumWidth(90);
    }
    minSize_->setPlaceholderText(QStringLiteral("最小"));
    maxSize_->setPlaceholderText(QStringLiteral("最大"));
    useDates_ = new QCheckBox(QStringLiteral("日期"), this);
    from_ = new QDateEdit(QDate::currentDate().addDays(-7), this);
    to_ = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit* field : {from_, to_}) {
        field->setCalendarPopup(true);
        field->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        // Matches the unticked box; the dates open up only when it is ticked.
        field->setEnabled(false);
    }
    auto* clear = new QPushButton(QStringLiteral("清除"), this);
    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("searchResult"));

    auto* top = new QHBoxLayout;
    top->addWidget(pattern_, 3);
    top->addWidget(new QLabel(QStringLiteral("类型"), this));
    top->addWidget(kind_);
    top->addWidget(deletedOnly_);
    top->addWidget(intactOnly_);
    top->addWidget(clear);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("大小(KB)"), this));
    bottom->addWidget(minSize_);
    bottom->addWidget(new QLabel(QStringLiteral("至"), this));
    bottom->addWidget(maxSize_);
    bottom->addSpacing(12);
    bottom->addWidget(useDates_);
    bottom->addWidget(from_);
    bottom->addWidget(new QLabel(QStringLiteral("至"), this));
    bottom->addWidget(to_);
    bottom->addSpacing(12);
    bottom->addWidget(result_, 1);
    // The window's gradient makes unticked boxes black; the boxes look like
    // the tree's, so that a ticked one can be told from an unticked one.
    setStyleSheet(QStringLiteral(
        "QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid rgb(170, 0, 255);"
        " background-color: white; }"
        "QCheckBox::indicator:checked { background-color: rgb(170, 0, 255); }"));
    // Given the bar as parent, this layout becomes the bar's own and takes in the two rows.
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->addLayout(top);
    rows->addLayout(bottom);

    typing_ = new QTimer(this);
    typing_->setSingleShot(true);
    typing_->setInterval(kTypingPauseMs);
    connect(typing_, &QTimer::timeout, this, &SearchBar::changed);
    // Each key restarts the single-shot timer: keys at 0, 200 and 400 ms lead to one search at
    // about 700 ms.
    connect(pattern_, &QLineEdit::textChanged, typing_, qOverload<>(&QTimer::start));
    // Return does not wait for the pause; changed() stops the timer, so the same text is not
    // searched twice.
    connect(pattern_, &QLineEdit::returnPressed, this, &SearchBar::changed);
    connect(minSize_, &QLineEdit::editingFinished, this, &SearchBar::changed);
    connect(maxSize_, &QLineEdit::editingFinished, this, &SearchBar::changed);
    connect(kind_, qOverload<int>(&QComboBox::currentIndexChanged), this, &SearchBar::changed);
    connect(deletedOnly_, &QCheckBox::toggled, this, &SearchBar::changed);
    connect(intactOnly_, &QCheckBox::toggled, this, &SearchBar::changed);
    connect(useDates_, &QCheckBox::toggled, this, [this](bool on) {
        from_->setEnabled(on);
        to_->setEnabled(on);
        changed();
    });
    connect(from_, &QDateEdit::dateChanged, this, [this] {
        // While the box is unticked filter() ignores the dates, so a new date would only repeat
        // the same search.
        if (useDates_->isChecked()) changed();
    });
    connect(to_, &QDateEdit::dateChanged, this, [this] {
        if (useDates_->isChecked()) changed();
    });
    connect(clear, &QPushButton::clicked, this, [this] {
        // reset() is silent, so the signal is sent by hand: one search for the whole clearing
        // instead of one for each field.
        reset();
        emit searchRequested();
    });
}

void SearchBar::changed() {
    // A pending typing search is dropped, because the search asked for now already reads the typed
    // text.
    typing_->stop();
    if (!quiet_) emit searchRequested();
}

TreeFilter SearchBar::filter() const {
    TreeFilter f;
    f.pattern = pattern_->text().trimmed();
    // A combo box with nothing selected reports -1, which is no valid kind; it counts as entry 0.
    f.kind = static_cast<FileKind>(std::max(kind_->currentIndex(), 0));
    f.deletedOnly = deletedOnly_->isChecked();
    f.intactOnly = intactOnly_->isChecked();
    f.minSize = kilobytes(minSize_);
    f.maxSize = kilobytes(maxSize_);
    // With the box unticked both bounds keep the filter's defaults, whatever the date fields show.
    if (useDates_->isChecked()) {
        f.from = dayStartTime(from_->date());
        f.to = dayEndTime(to_->date());
    }
    return f;
}

void SearchBar::reset() {
    // Qt delivers the fields' signals during these calls, so changed() runs inside them and has to
    // be kept quiet.
    quiet_ = true;
    pattern_->clear();
    kind_->setCurrentIndex(0);
    deletedOnly_->setChecked(false);
    intactOnly_->setChecked(false);
    minSize_->clear();
    maxSize_->clear();
    useDates_->setChecked(false);
    result_->clear();
    // Clearing the pattern starts the timer through textChanged. Left running, it would fire after
    // quiet_ is false again and ask for a search nobody wanted.
    typing_->stop();
    quiet_ = false;
}

void SearchBar::setResult(const QString& text) { result_->setText(text); }
