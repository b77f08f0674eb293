#pragma once
// The search bar above the recovery tree: a name pattern, a file type,
// "deleted only", "intact only", a size range and a date range. It only
// gathers what the user asks for into a TreeFilter; the search itself is
// the engine's (recovery/tree_search.h).

#include "tree/tree_filter.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QTimer;

class SearchBar : public QWidget {
    Q_OBJECT
public:
    explicit SearchBar(QWidget* parent = nullptr);

    // What the fields ask for now.
    TreeFilter filter() const;
    // Empties every field without asking for a search (the tree was reset).
    void reset();
    // The line at the bar's end: how many files were found.
    void setResult(const QString& text);

signals:
    // The fields changed (typing settles for a moment first).
    void searchRequested();

private:
    void changed();

    QLineEdit* pattern_;
    QComboBox* kind_;
    QCheckBox* deletedOnly_;
    QCheckBox* intactOnly_;
    QLineEdit* minSize_;
    QLineEdit* maxSize_;
    QCheckBox* useDates_;
    QDateEdit* from_;
    QDateEdit* to_;
    QLabel* result_;
    QTimer* typing_;
    bool quiet_ = false;
};
