/*
 * Presents a QLineEdit to assistive technology as an accessible text interface, able to report its
 * text, caret and selection and to change them. Queries read the live widget each time, so no copy
 * of the text is held here that could go stale. The before, after and at queries meet in piece(),
 * which resolves special offsets and lets the free function TextPiece do the splitting on a plain
 * string. Deleting and inserting both go through replaceText(). InstallAccessibleLineEdits() has
 * to run before Qt will build these objects through the factory.
 */
#include "ui/AccessibleLineEdit.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QValidator>
#include <QVariant>

#include <algorithm>

namespace sulmarix {

namespace {

bool IsBlank(const QString &text, int i)
{
    return text.at(i).isSpace();
}

// The character at `offset`, a pair of surrogates kept together.
TextSpan CharacterAt(const QString &text, int offset)
{
    const int length = static_cast<int>(text.size());
    // The end of the text is a valid caret position with no character, so it gives an empty span
    // there.
    if (offset == length)
        return {length, length};
    int start = offset;
    int end = offset + 1;
    // Offsets count UTF-16 units, so either half of a pair must give the same span: in "a", a
    // pair, "b", offsets 1 and 2 both give {1, 3}.
    if (text.at(offset).isHighSurrogate() && end < length && text.at(end).isLowSurrogate())
        ++end;
    else if (text.at(offset).isLowSurrogate() && start > 0 && text.at(start - 1).isHighSurrogate())
        --start;
    return {start, end};
}

// The word that holds `offset` (0 <= offset < length) with its trailing blanks; blanks before
// the first word are a piece of their own.
TextSpan WordAt(const QString &text, int offset)
{
    const int length = static_cast<int>(text.size());
    int start = offset;
    // A blank belongs to the word before it, so step back over blanks first. In "ab  cd", offset 3
    // backs up to the "b" and the result is {0, 4}.
    while (start > 0 && IsBlank(text, start))
        --start;
    // Still on a blank means the walk reached offset 0 without meeting a word: "  ab" at offset 1
    // gives {0, 2}.
    if (IsBlank(text, start)) { // blanks at the very start
        int end = 0;
        while (end < length && IsBlank(text, end))
            ++end;
        return {0, end};
    }
    while (start > 0 && !IsBlank(text, start - 1))
        --start;
    int end = start;
    while (end < length && !IsBlank(text, end))
        ++end;
    while (end < length && IsBlank(text, end))
        ++end;
    return {start, end};
}

// Expects 0 <= offset <= length, which TextPiece checks before calling. Boundaries other than
// character and word yield the whole text, as the edit has a single line.
TextSpan PieceAt(const QString &text, int offset, QAccessible::TextBoundaryType boundary)
{
    const int length = static_cast<int>(text.size());
    switch (boundary) {
    case QAccessible::CharBoundary:
        return CharacterAt(text, offset);
    case QAccessible::WordBoundary:
        // At the end of the text, the last word: where the caret stands after typing.
        if (length == 0)
            return {0, 0};
        // WordAt reads the character at its offset, so the end position is moved back onto the
        // last character.
        return WordAt(text, offset == length ? length - 1 : offset);
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary:
    case QAccessible::LineBoundary:
    case QAccessible::NoBoundary:
        break;
    }
    return {0, length};
}

} // namespace

// Finds the piece at the offset, then its neighbour by probing one position outside it. With words
// in "ab cd", offset 4 lies in {3, 5}; step -1 probes offset 2 and gives {0, 3}, while step 1
// finds nothing because the piece ends the text.
TextSpan TextPiece(const QString &text, int offset, QAccessible::TextBoundaryType boundary,
                   int step)
{
    const int length = static_cast<int>(text.size());
    // An offset equal to the length is allowed, since the caret can stand there.
    if (offset < 0 || offset > length)
        return {};
    const TextSpan at = PieceAt(text, offset, boundary);
    if (step < 0)
        return at.start > 0 ? PieceAt(text, at.start - 1, boundary) : TextSpan{};
    if (step > 0)
        return at.end < length && at.end > at.start ? PieceAt(text, at.end, boundary) : TextSpan{};
    return at;
}

AccessibleLineEdit::AccessibleLineEdit(QWidget *edit)
    : QAccessibleWidget(edit, QAccessible::EditableText)
{
    addControllingSignal(QStringLiteral("textChanged(const QString&)"));
    addControllingSignal(QStringLiteral("returnPressed()"));
}

QLineEdit *AccessibleLineEdit::lineEdit() const
{
    return static_cast<QLineEdit *>(widget());
}

// The text that clients may read, which the offsets in text(), piece() and characterCount() refer
// to. Using text() in the password modes would hand the typed password to a screen reader;
// displayText() gives only what the edit shows.
QString AccessibleLineEdit::shownText() const
{
    const QLineEdit *edit = lineEdit();
    switch (edit->echoMode()) {
    case QLineEdit::Normal:
        return edit->text();
    case QLineEdit::NoEcho:
        return {};
    case QLineEdit::Password:
    case QLineEdit::PasswordEchoOnEdit:
        break;
    }
    return edit->displayText();
}

QString AccessibleLineEdit::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Value:
        return shownText();
    case QAccessible::Name: {
        const QString name = QAccessibleWidget::text(t);
        // An edit without an accessible name is announced by its placeholder.
        return name.isEmpty() ? lineEdit()->placeholderText() : name;
    }
    default:
        return QAccessibleWidget::text(t);
    }
}

void AccessibleLineEdit::setText(QAccessible::Text t, const QString &text)
{
    if (t != QAccessible::Value) {
        QAccessibleWidget::setText(t, text);
        return;
    }
    if (lineEdit()->isReadOnly())
        return;
    // validate() takes its arguments by reference and may rewrite the text, so it works on a copy
    // and the rewritten copy is what gets set. An Intermediate result is refused as well as an
    // Invalid one.
    QString checked = text;
    int position = 0;
    if (const QValidator *validator = lineEdit()->validator();
        validator && validator->validate(checked, position) != QValidator::Acceptable)
        return;
    lineEdit()->setText(checked);
}

QAccessible::State AccessibleLineEdit::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    const QLineEdit *edit = lineEdit();
    state.readOnly = edit->isReadOnly();
    state.editable = !edit->isReadOnly();
    // NoEcho counts as a password field too, although it shows nothing at all.
    state.passwordEdit = edit->echoMode() != QLineEdit::Normal;
    state.selectableText = true;
    return state;
}

void *AccessibleLineEdit::interface_cast(QAccessible::InterfaceType t)
{
    switch (t) {
    case QAccessible::TextInterface:
        // The cast must name the interface before the pointer becomes void *: with several base
        // classes, each base can lie at a different address within the object.
        return static_cast<QAccessibleTextInterface *>(this);
    case QAccessible::EditableTextInterface:
        return static_cast<QAccessibleEditableTextInterface *>(this);
    default:
        return QAccessibleWidget::interface_cast(t);
    }
}

void AccessibleLineEdit::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

QString AccessibleLineEdit::attributes(int offset, int *startOffset, int *endOffset) const
{
    // One run of plain text.
    const int length = characterCount();
    const bool inside = offset >= 0 && offset <= length;
    *startOffset = inside ? 0 : -1;
    *endOffset = inside ? length : -1;
    return {};
}

int AccessibleLineEdit::cursorPosition() const
{
    return lineEdit()->cursorPosition();
}

QRect AccessibleLineEdit::characterRect(int offset) const
{
    // Measured from the caret, which the edit places (its margins, alignment and scrolling).
    const QLineEdit *edit = lineEdit();
    const QString shown = edit->displayText();
    const int length = static_cast<int>(shown.size());
    if (offset < 0 || offset >= length)
        return {};
    const QRect caret = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QFontMetrics metrics(edit->font());
    const int caretX = caret.center().x();
    // The caret's x is known for the cursor position, so shift it by the difference in text
    // widths. With a caret at x = 50 after three characters of 8 pixels each, offset 1 lands at 50
    // + 8 - 24 = 34.
    const int x = caretX + metrics.horizontalAdvance(shown.left(offset))
                  - metrics.horizontalAdvance(shown.left(edit->cursorPosition()));
    const int width = metrics.horizontalAdvance(shown.mid(offset, 1));
    // Accessibility clients work in screen coordinates, hence the mapping; offsetAtPoint() maps
    // the other way.
    return {edit->mapToGlobal(QPoint(x, caret.top())), QSize(width, caret.height())};
}

int AccessibleLineEdit::selectionCount() const
{
    return lineEdit()->hasSelectedText() ? 1 : 0;
}

int AccessibleLineEdit::offsetAtPoint(const QPoint &point) const
{
    return lineEdit()->cursorPositionAt(lineEdit()->mapFromGlobal(point));
}

void AccessibleLineEdit::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !lineEdit()->hasSelectedText())
        return;
    *startOffset = lineEdit()->selectionStart();
    *endOffset = lineEdit()->selectionEnd();
}

QString AccessibleLineEdit::text(int startOffset, int endOffset) const
{
    const QString shown = shownText();
    const int length = static_cast<int>(shown.size());
    // -1 for the end, as AT-SPI asks for the whole text.
    const int end = endOffset < 0 || endOffset > length ? length : endOffset;
    // end is already within 0..length, so the clamp's bounds are in order. A start beyond end
    // gives an empty string: on "hello", (3, -1) yields "lo" and (4, 2) yields nothing.
    const int start = std::clamp(startOffset, 0, end);
    return shown.mid(start, end - start);
}

QString AccessibleLineEdit::piece(int offset, QAccessible::TextBoundaryType boundary, int step,
                                  int *startOffset, int *endOffset) const
{
    const QString shown = shownText();
    // As Qt's own edits take them: -1 for the end of the text, -2 for the caret.
    if (offset == -1)
        offset = static_cast<int>(shown.size());
    else if (offset == -2)
        offset = lineEdit()->cursorPosition();
    // In NoEcho mode the shown text is empty while the caret may be further on; TextPiece then
    // finds the offset out of range and returns no piece.
    const TextSpan span = TextPiece(shown, offset, boundary, step);
    *startOffset = span.start;
    *endOffset = span.end;
    // A negative start marks that there is no such piece; the caller still receives that span in
    // its offsets.
    if (span.start < 0)
        return {};
    return shown.mid(span.start, span.end - span.start);
}

QString AccessibleLineEdit::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                             int *startOffset, int *endOffset) const
{
    return piece(offset, boundaryType, -1, startOffset, endOffset);
}

QString AccessibleLineEdit::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int *startOffset, int *endOffset) const
{
    return piece(offset, boundaryType, 1, startOffset, endOffset);
}

QString AccessibleLineEdit::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int *startOffset, int *endOffset) const
{
    return piece(offset, boundaryType, 0, startOffset, endOffset);
}

void AccessibleLineEdit::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        lineEdit()->deselect();
}

void AccessibleLineEdit::setCursorPosition(int position)
{
    lineEdit()->setCursorPosition(position);
}

void AccessibleLineEdit::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    // QLineEdit takes a length, not an end, and holds one selection, so this replaces any earlier
    // one. An end before the start gives a negative length, which selects backwards.
    lineEdit()->setSelection(startOffset, endOffset - startOffset);
}

int AccessibleLineEdit::characterCount() const
{
    return static_cast<int>(shownText().size());
}

void AccessibleLineEdit::scrollToSubstring(int startIndex, int endIndex)
{
    // The edit scrolls to keep its caret visible, so visiting the end and then the start brings
    // the range into view. The start comes last so that it wins when the range is wider than the
    // edit. The caret stays there and any selection is lost.
    lineEdit()->setCursorPosition(endIndex);
    lineEdit()->setCursorPosition(startIndex);
}

void AccessibleLineEdit::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, QString());
}

void AccessibleLineEdit::insertText(int offset, const QString &text)
{
    replaceText(offset, offset, text);
}

// Selects the range and inserts over it: on "abcdefg", (2, 5, "x") gives "abxfg". deleteText()
// passes an empty string, insertText() an empty range.
void AccessibleLineEdit::replaceText(int startOffset, int endOffset, const QString &text)
{
    // Through the edit's own editing, so that its validator and length limit hold.
    QLineEdit *edit = lineEdit();
    if (edit->isReadOnly())
        return;
    // For an empty range, placing the caret also drops any existing selection, which insert()
    // would otherwise overwrite.
    if (endOffset > startOffset)
        edit->setSelection(startOffset, endOffset - startOffset);
    else
        edit->setCursorPosition(startOffset);
    edit->insert(text);
}

namespace {

QAccessibleInterface *LineEditFactory(const QString &className, QObject *object)
{
    // Qt asks with each class name up the object's inheritance chain, so subclasses of QLineEdit
    // arrive here under the base name unless another factory has answered for them first.
    // Returning nullptr lets Qt go on looking.
    if (className != QLatin1String("QLineEdit") || qobject_cast<QLineEdit *>(object) == nullptr)
        return nullptr;
    // Qt's accessibility cache takes ownership of the new interface.
    return new AccessibleLineEdit(static_cast<QWidget *>(object));
}

} // namespace

void InstallAccessibleLineEdits()
{
    QAccessible::installFactory(LineEditFactory); // a second install is ignored
}

} // namespace sulmarix
