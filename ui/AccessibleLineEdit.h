#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>

class QLineEdit;

namespace sulmarix {

// A stretch of a text, [start, end); both -1 where there is none.
struct TextSpan
{
    int start = -1;
    int end = -1;

    friend bool operator==(const TextSpan &, const TextSpan &) = default;
};

// The piece of `text` of the kind `boundary` that holds `offset`, or the one before or after
// it (`step` -1 or 1). A word is a run of characters other than blanks with the blanks that
// follow it; a sentence, a line and a paragraph are the whole text, which in an edit is one
// line. Offsets outside the text give no piece. Every query takes one pass over the text at
// most: a screen reader asks for these at every move of the caret.
TextSpan TextPiece(const QString &text, int offset, QAccessible::TextBoundaryType boundary,
                   int step);

// The accessible side of a one-line edit. Qt's own (6.4) can loop for ever when a screen
// reader asks for the word at the end of the text, freezing the window; this one answers
// every text query from TextPiece, and is otherwise what Qt's is: the edit's name from its
// label, its value, its caret and selection, and editing.
class AccessibleLineEdit final : public QAccessibleWidget,
                                 public QAccessibleTextInterface,
                                 public QAccessibleEditableTextInterface
{
public:
    explicit AccessibleLineEdit(QWidget *edit);

    // QAccessibleInterface
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString &text) override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType t) override;

    // QAccessibleTextInterface
    void addSelection(int startOffset, int endOffset) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;
    int cursorPosition() const override;
    QRect characterRect(int offset) const override;
    int selectionCount() const override;
    int offsetAtPoint(const QPoint &point) const override;
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int *startOffset, int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int *startOffset, int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    void removeSelection(int selectionIndex) override;
    void setCursorPosition(int position) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int characterCount() const override;
    void scrollToSubstring(int startIndex, int endIndex) override;

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

private:
    QLineEdit *lineEdit() const;
    // What the edit shows, as a screen reader may read it (a password's mask, not the text).
    QString shownText() const;
    QString piece(int offset, QAccessible::TextBoundaryType boundary, int step, int *startOffset,
                  int *endOffset) const;
};

// Makes every QLineEdit of the program answer through AccessibleLineEdit; once per process.
void InstallAccessibleLineEdits();

} // namespace sulmarix
