// What a screen reader and a keyboard user get of the window: every control has a name, a box
// is named by the label before it and that label hands the focus on to it, and the keyboard
// alone reaches the Setup tab's fields.
#include <frmmain.h>
#include <lumvex/lumvex.h>

#include <QAccessible>
#include <QtTest>

using namespace Qt::StringLiterals;

// Qt Test runs init and cleanup around each test and each data row, so focus and the selected tab
// never carry over from one to the next.
class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { window.reset(); }
    void everyControlHasAName();
    void boxesAreNamedByTheirLabels();
    void keyboardReachesTheSetupFields_data();
    void keyboardReachesTheSetupFields();

private:
    std::unique_ptr<frmMain> window;
};

namespace {

// Asks Qt's accessibility layer, as a screen reader would, so a name derived from a buddy label
// counts too. A widget without an interface gives an empty string, which fails the checks below.
QString accessibleName(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

} // namespace

void TestAccessibility::init()
{
    window = std::make_unique<frmMain>();
    window->show();
    // Keyboard focus is only given inside an active window, so the focus test depends on this
    // wait.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void TestAccessibility::everyControlHasAName()
{
    // Every control a user can work with: whatever takes the focus, and the disabled boxes that
    // would once enabled.
    int controls = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // A widget with a focus proxy is left out because the proxy receives the focus in its
        // place. The casts limit the check to kinds of control a user operates, leaving out plain
        // containers.
        const bool control = w->focusPolicy() != Qt::NoFocus && !w->focusProxy() && w->parent() != nullptr
                             && (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)
                                 || qobject_cast<QAbstractScrollArea*>(w) || qobject_cast<QTabBar*>(w)
                                 || qobject_cast<Lumvex*>(w));
        if (!control)
            continue;
        ++controls;
        QVERIFY2(!accessibleName(w).trimmed().isEmpty(),
                 qPrintable(u"a %1 at %2,%3 has no accessible name"_s.arg(QString::fromLatin1(w->metaObject()->className()))
                                .arg(w->x())
                                .arg(w->y())));
    }
    // Guards against a filter that matches too little: with no controls found, the loop above
    // would pass without checking anything.
    QVERIFY2(controls >= 26, qPrintable(QString::number(controls)));
}

void TestAccessibility::boxesAreNamedByTheirLabels()
{
    struct Labelled {
        QLabel* label;
        QWidget* box;
        QString name;
    };
    const Labelled cases[] = {
        {window->Label5, window->txtOut, u"Out"_s},
        {window->Label6, window->txtIn, u"In"_s},
        {window->Label7, window->List1, u"Engine messages"_s},
        {window->Label1, window->txtAddress, u"Partner's IP Address"_s},
        {window->Label2, window->txtRemotePort, u"Port to send to"_s},
        {window->Label3, window->txtBindPort, u"Listen on port"_s},
        {window->Label4, window->txtTimer, u"Auto-update frequency (1/100 sec)"_s},
        {window->lblOwnAddresses, window->txtOwnAddresses, u"This computer"_s},
    };
    for (const Labelled& c : cases) {
        // The buddy link and the spoken name are checked separately, since a box could carry the
        // right name set by hand while its label leads nowhere.
        QVERIFY2(c.label->buddy() == c.box, qPrintable(c.label->text() + u" is not its box's buddy"_s));
        QCOMPARE(accessibleName(c.box), c.name);
    }
}

void TestAccessibility::keyboardReachesTheSetupFields_data()
{
    QTest::addColumn<QString>("start"); // where the focus is when Ctrl+Tab is pressed
    QTest::newRow("from the tab strip") << "tabs";
    QTest::newRow("from In") << "txtIn";
}

// Ctrl+Tab shows Setup, and Tab then walks through its fields in the layout's order.
void TestAccessibility::keyboardReachesTheSetupFields()
{
    QFETCH(QString, start);
    // "tabs" selects the tab bar and any other value txtIn, so a new data row needs a branch here.
    // The cast gives both sides of the conditional a common pointer type.
    QWidget* first = start == u"tabs"_s ? static_cast<QWidget*>(window->SSTab1->tabBar()) : window->txtIn;
    first->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), first);
    QTest::keyClick(first, Qt::Key_Tab, Qt::ControlModifier);
    // Setup is the page at index 1; Check1 being visible then shows that its contents are really
    // on screen.
    QCOMPARE(window->SSTab1->currentIndex(), 1);
    QVERIFY(window->Check1->isVisible());

    QList<QWidget*> reached;
    // Follows the focus until a widget comes round again, with 40 steps as a cap. A field that
    // swallowed Tab would keep the focus, end the walk early and leave the later fields missing
    // from the list.
    for (int i = 0; i < 40; ++i) {
        QWidget* at = QApplication::focusWidget();
        QVERIFY(at);
        if (reached.contains(at))
            break;
        QVERIFY2(at->isVisible(), qPrintable(accessibleName(at) + u" has the focus unseen"_s));
        reached << at;
        QTest::keyClick(at, Qt::Key_Tab);
    }
    const QList<QWidget*> fields = {window->Check1,        window->Check3,      window->Check4,   window->Check5,
                                    window->Check2,        window->Check6,      window->txtAddress,
                                    window->txtRemotePort, window->txtBindPort, window->txtTimer, window->List1,
                                    window->txtOwnAddresses, window->cmdFindAddress, window->txtPublicAddress};
    // Positions must strictly rise, but other widgets may stand between the fields: 0, 1, 3
    // passes, while 0, 2, 1 fails at the third field. Starting at -1 lets the first field stand at
    // 0.
    qsizetype previous = -1;
    for (QWidget* field : fields) {
        const qsizetype at = reached.indexOf(field);
        QVERIFY2(at >= 0, qPrintable(accessibleName(field) + u" is never reached"_s));
        QVERIFY2(at > previous, qPrintable(accessibleName(field) + u" is reached out of order"_s));
        previous = at;
    }
}

// The test class is declared in a source file, so moc's output for it has to be included at the
// end.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
