#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace sulmarix::test {

// One accessible object of a program, as AT-SPI names it on the accessibility bus.
struct Accessible
{
    QString service;
    QDBusObjectPath path;
};

// A piece of an object's text, as the Text interface answers a query by offset and boundary.
struct TextAnswer
{
    QString text;
    int start = -1;
    int end = -1;
};

// A client of the desktop's accessibility bus (AT-SPI), which lives on the D-Bus session bus and
// not on the display: it reads and drives a program's widgets under any display server, Wayland
// included, where there is no xdotool.
class AtSpi
{
public:
    // Connects to the accessibility bus of the session bus; nothing when there is none.
    static std::optional<AtSpi> connect();

    // The accessible application of the process `pid`, once it has registered; nothing after
    // `timeoutMs`.
    std::optional<Accessible> application(qint64 pid, int timeoutMs) const;

    // The first object under `root` (depth first, `root` included) that `matches`.
    std::optional<Accessible> find(const Accessible &root,
                                   const std::function<bool(const Accessible &)> &matches) const;
    // The first object under `root` whose name is `name`.
    std::optional<Accessible> findByName(const Accessible &root, const QString &name) const;

    QList<Accessible> children(const Accessible &object) const;
    QString name(const Accessible &object) const;
    QString description(const Accessible &object) const;
    QString roleName(const Accessible &object) const;
    // The text of an object that has one (an edit, a label); a null string when it has none.
    QString text(const Accessible &object) const;
    // One of the Text interface's queries by offset ("GetTextAtOffset", "GetTextBeforeOffset",
    // "GetTextAfterOffset") with an AT-SPI boundary type (0 a character, 1 and 2 a word, 3 and
    // 4 a sentence, 5 and 6 a line); nothing when no answer came within `timeoutMs`.
    std::optional<TextAnswer> textPiece(const Accessible &object, const QString &query, int offset,
                                        uint boundary, int timeoutMs) const;
    // Replaces the text of an editable object (an edit); false when it could not.
    bool setText(const Accessible &object, const QString &text) const;
    // Asks for the object's first action (a button's press) and returns at once, without its
    // answer; false when the request could not be sent.
    bool press(const Accessible &object) const;

private:
    explicit AtSpi(const QDBusConnection &bus);

    QDBusConnection bus_;
};

} // namespace sulmarix::test
