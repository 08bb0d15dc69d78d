// The main window as it starts: every control where the layout puts it, with its caption and
// state, the focus order, the fixed size and the lifecycle.
#include <frmmain.h>
#include <lumvex/lumvex.h>
#include <lumvex/testing.h>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QMessageBox>
#include <QtTest>

// Each check works on a new frmMain that init() builds and cleanup() destroys, so a test may
// enable controls, resize or close the window without touching the next one. The layout test is
// driven by a table: its rows name a control, control() turns the name into the widget of the
// current window, and the expected parent, geometry, caption and state are compared with it. Tests
// of focus, visibility, size or drawing show the window and wait until it is exposed, since Qt
// settles these only then. The window pointer is the only state the tests share.
class TestFrmMain : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this before every test function and also before every data row, so the layout
    // table builds a new window for each of its rows.
    void init() { window = std::make_unique<frmMain>(); }
    // Runs after a failed check too, as a failing QCOMPARE or QVERIFY merely returns from the test
    // function.
    void cleanup() { window.reset(); }

    void controlsStartAsLaidOut_data();
    void controlsStartAsLaidOut();
    void windowIsFixedAndTitled();
    void tabsShowOnlyTheirControls();
    void focusFollowsTheLayoutOrder();
    void labelsAndFramesNeverTakeTheFocus();
    void sizeCorrectionRestoresTheSizeWithoutLooping();
    void closingWithoutRenderingStopsTheViewOnce();
    void modelPathJoinsTheFolderAsGiven_data();
    void modelPathJoinsTheFolderAsGiven();
    void loadPlacesTheAvatarAndClearsThePendingPose();
    void connectProblemLeavesTheWindowWorking();
    void theViewShowsTheSceneFromTheFirstPicture();

private:
    QWidget* control(const QString& name) const;
    // Null between cleanup() and the next init(); widget pointers taken from it must not be kept
    // from one test or row to the next.
    std::unique_ptr<frmMain> window;
};

// Looks the widget up by the name used in the table, not by its objectName. The map is rebuilt on
// every call because its pointers belong to the current window; a static map would point into one
// already destroyed.
QWidget* TestFrmMain::control(const QString& name) const
{
    const std::map<QString, QWidget*> byName = {
        {"Lumvex", window->Lumvex}, {"Label5", window->Label5}, {"txtOut", window->txtOut},
        {"Label6", window->Label6}, {"txtIn", window->txtIn}, {"cmdStartRender", window->cmdStartRender},
        {"cmdStopRender", window->cmdStopRender}, {"cmdChangeDevice", window->cmdChangeDevice},
        {"cmdConnect", window->cmdConnect}, {"cmdDisconnect", window->cmdDisconnect},
        {"Frame1", window->Frame1}, {"Check1", window->Check1}, {"Check3", window->Check3},
        {"Check4", window->Check4}, {"Check5", window->Check5}, {"Check2", window->Check2},
        {"Check6", window->Check6}, {"Label7", window->Label7}, {"List1", window->List1},
        {"Frame2", window->Frame2}, {"Label1", window->Label1}, {"txtAddress", window->txtAddress},
        {"Label2", window->Label2}, {"txtRemotePort", window->txtRemotePort}, {"Label3", window->Label3},
        {"txtBindPort", window->txtBindPort}, {"Label4", window->Label4}, {"txtTimer", window->txtTimer},
        {"chkOnline", window->chkOnline}, {"chkUpdate", window->chkUpdate},
    };
    // An unknown name gives null, which the caller reports together with the name, so a typing
    // error in a row fails clearly instead of crashing.
    const auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
}

void TestFrmMain::controlsStartAsLaidOut_data()
{
    // The columns must stay in the order in which the row helper streams its values, with the same
    // types that the test fetches.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("container"); // "chat", "setup", "Frame1", "Frame2"
    // The QRect only carries the four numbers. They are multiples of 15, the divisor the test uses
    // to get pixels, so nothing is lost in the integer division.
    QTest::addColumn<QRect>("twips");       // left, top, width, height
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("checked");       // -1: not a check box

    // The control's name serves as the row's name as well, so a failure says which control is
    // wrong. Rows for anything but a check box leave out the last argument and get -1.
    auto row = [](const char* name, const char* kind, const char* container, int l, int t, int w, int h,
                  const char* caption, bool enabled, int checked = -1) {
        QTest::newRow(name) << QString(name) << QString(kind) << QString(container) << QRect(l, t, w, h)
                            << QString::fromUtf8(caption) << enabled << checked;
    };
    row("Lumvex", "Lumvex", "chat", 0, 360, 4815, 3255, "", true);
    row("Label5", "QLabel", "chat", 120, 3720, 375, 255, "Out:", true);
    row("txtOut", "QPlainTextEdit", "chat", 600, 3720, 4095, 975, "", false);
    row("Label6", "QLabel", "chat", 240, 4800, 255, 255, "In:", true);
    row("txtIn", "QPlainTextEdit", "chat", 600, 4800, 4095, 975, "", true);
    // Neighbouring buttons share a one-pixel edge. This one starts at 120 / 15 = 8 and is 105 px
    // wide, so it ends before 113, while the next starts at 1680 / 15 = 112. The two button rows
    // overlap in the same way: 392 + 25 = 417 against 416.
    row("cmdStartRender", "QPushButton", "chat", 120, 5880, 1575, 375, "Start Render", true);
    row("cmdStopRender", "QPushButton", "chat", 1680, 5880, 1575, 375, "Stop Render", false);
    row("cmdChangeDevice", "QPushButton", "chat", 3240, 5880, 1455, 375, "Change Dev.", false);
    row("cmdConnect", "QPushButton", "chat", 120, 6240, 2295, 375, "Connect", true);
    row("cmdDisconnect", "QPushButton", "chat", 2400, 6240, 2295, 375, "Disconnect", false);
    row("Frame1", "QGroupBox", "setup", 120, 480, 4575, 3015, "3D Engine Options", true);
    // Positions inside a frame count from the frame's own corner. The check boxes are 255 / 15 =
    // 17 px high but stand 240 / 15 = 16 px apart, so each overlaps the next by one pixel.
    row("Check1", "QCheckBox", "Frame1", 120, 480, 1455, 255, "Bilinear Filtering", true, 1);
    row("Check3", "QCheckBox", "Frame1", 120, 720, 1455, 255, "Fogging", true, 1);
    row("Check4", "QCheckBox", "Frame1", 120, 960, 1575, 255, "Lightmaps", true, 1);
    row("Check5", "QCheckBox", "Frame1", 120, 1200, 1575, 255, "Low -Res Mips", true, 0);
    row("Check2", "QCheckBox", "Frame1", 120, 1440, 1575, 255, "Bobbing", true, 0);
    row("Check6", "QCheckBox", "Frame1", 120, 1680, 1575, 255, "Show Weapon", true, 0);
    row("Label7", "QLabel", "Frame1", 3000, 240, 1455, 255, "Engine messages", true);
    row("List1", "QListWidget", "Frame1", 1680, 480, 2775, 2400, "", true);
    row("Frame2", "QGroupBox", "setup", 120, 3600, 4575, 2535, "Network Options", true);
    row("Label1", "QLabel", "Frame2", 1080, 240, 2295, 255, "Partner's IP Address:", true);
    row("txtAddress", "QLineEdit", "Frame2", 3480, 240, 975, 285, "127.0.0.1", true);
    row("Label2", "QLabel", "Frame2", 1560, 600, 1815, 255, "Port to send to:", true);
    row("txtRemotePort", "QLineEdit", "Frame2", 3480, 600, 975, 285, "2000", true);
    row("Label3", "QLabel", "Frame2", 1680, 960, 1695, 255, "Listen on port:", true);
    row("txtBindPort", "QLineEdit", "Frame2", 3480, 960, 975, 285, "2000", true);
    row("Label4", "QLabel", "Frame2", 480, 1320, 2895, 255, "Auto-update frequency (1/100 sec):", true);
    row("txtTimer", "QLineEdit", "Frame2", 3480, 1320, 975, 285, "200", true);
    row("chkOnline", "QCheckBox", "Frame2", 120, 2160, 1575, 255, "Online", false, 0);
    row("chkUpdate", "QCheckBox", "Frame2", 3240, 2160, 1215, 255, "Auto update", false, 0);
}

void TestFrmMain::controlsStartAsLaidOut()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, container);
    QFETCH(QRect, twips);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    QFETCH(int, checked);

    QWidget* w = control(name);
    QVERIFY2(w, qPrintable(name + " is missing"));
    // The name comes from the meta object, so a subclass passes as its base class only while it
    // has no Q_OBJECT of its own.
    QCOMPARE(QString(w->metaObject()->className()), kind);

    // Any container name other than the first three falls through to Frame2, so a mistyped one
    // shows up as a wrong parent.
    QWidget* expectedParent = container == "chat"     ? window->SSTab1->page(0)
                              : container == "setup"  ? window->SSTab1->page(1)
                              : container == "Frame1" ? static_cast<QWidget*>(window->Frame1)
                                                      : static_cast<QWidget*>(window->Frame2);
    // Checked before the geometry, which is relative to the parent and would mean nothing under
    // another one.
    QCOMPARE(w->parentWidget(), expectedParent);
    // A page covers the whole tab control, so a position on it is measured from the control's corner.
    QCOMPARE(expectedParent->mapTo(window.get(), QPoint(0, 0)) - window->SSTab1->pos(),
             container.startsWith("Frame") ? expectedParent->pos() + QPoint(0, 0) : QPoint(0, 0));
    // For txtAddress, 3480, 240, 975, 285 becomes 232, 16, 65, 19 pixels.
    QCOMPARE(w->geometry(), QRect(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15));

    // Stays empty for the view and the list, which have no caption; their rows expect an empty
    // string.
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(w)) {
        shown = label->text();
        QVERIFY(label->alignment() & Qt::AlignRight);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        // QAbstractButton covers both the push buttons and the check boxes.
        shown = button->text();
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        shown = group->title();
    } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
        shown = line->text();
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(w)) {
        shown = box->toPlainText();
        QCOMPARE(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // Holds for txtOut as well: before a connection it is its disabled state that keeps text
        // out, not a read-only flag.
        QVERIFY(!box->isReadOnly());
    }
    QCOMPARE(shown, caption);
    QCOMPARE(w->isEnabled(), enabled);
    // The guard matters because the cast below gives null for a widget that is no check box.
    if (checked >= 0)
        QCOMPARE(int(qobject_cast<QCheckBox*>(w)->checkState()), checked == 1 ? int(Qt::Checked) : int(Qt::Unchecked));
}

void TestFrmMain::windowIsFixedAndTitled()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->windowTitle(), QString("Vellomir"));
    QCOMPARE(window->size(), QSize(323, 449));
    // Equal lower and upper bounds are what keep the user from resizing the window.
    QCOMPARE(window->minimumSize(), QSize(323, 449));
    QCOMPARE(window->maximumSize(), QSize(323, 449));
    QCOMPARE(window->SSTab1->geometry(), QRect(0, 0, 323, 449));
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // The theme's colours, not fixed ones.
    QCOMPARE(window->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
    QVERIFY(window->autoFillBackground());
    QVERIFY(!window->windowIcon().isNull());
    // Drawn at every size the desktop asks for, so none is blown up or squeezed.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QImage png(QString(":/icons/%1.png").arg(size));
        QCOMPARE(png.size(), QSize(size, size));
        QVERIFY(window->windowIcon().availableSizes().contains(QSize(size, size)));
        // The icon is made of the pixels the build kept for the PNG: the same picture.
        QVERIFY(QFile::exists(QString(":/icons/%1.argb").arg(size)));
        // Both sides are brought to one format first, since QImage's comparison takes the format
        // into account and a pixmap's image may come in another one than the PNG.
        QCOMPARE(window->windowIcon().pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 png.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    // In milliseconds: a quarter of a second is set, but the timer does not run at the start.
    QCOMPARE(window->timAutoupdate->interval(), 250);
    QVERIFY(!window->timAutoupdate->isActive());
}

void TestFrmMain::tabsShowOnlyTheirControls()
{
    // isVisible() is false for everything in a window not yet shown, so without this the negative
    // checks below would pass without proving anything.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->SSTab1->currentIndex(), 0);
    QVERIFY(window->Lumvex->isVisible());
    QVERIFY(!window->Frame1->isVisible());
    QVERIFY(!window->txtAddress->isVisible());

    window->SSTab1->setCurrentIndex(1);
    QVERIFY(!window->Lumvex->isVisible());
    QVERIFY(!window->cmdConnect->isVisible());
    QVERIFY(window->Check1->isVisible());
    QVERIFY(window->txtTimer->isVisible());
    // Switching tabs by itself changes no control's state.
    QVERIFY(window->cmdStartRender->isEnabled());
    QVERIFY(!window->txtOut->isEnabled());
}

void TestFrmMain::focusFollowsTheLayoutOrder()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // QApplication::focusWidget() is null while no window of the application is active, so
    // activation has to be waited for, not just exposure.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTRY_COMPARE(QApplication::focusWidget(), window->SSTab1->tabBar());

    // With every control enabled and shown, Tab visits them in the window's order.
    for (QWidget* w : window->findChildren<QWidget*>())
        w->setEnabled(true);
    // The order is not that of the places on screen: In comes before Out, and Disconnect before
    // Connect. Tab skips disabled widgets, which is why everything was enabled above; txtOut and
    // cmdStopRender, among others, start disabled.
    const QList<QWidget*> expected = {window->Lumvex, window->txtIn, window->txtOut, window->cmdDisconnect,
                                      window->cmdConnect, window->cmdStartRender, window->cmdStopRender,
                                      window->cmdChangeDevice};
    for (QWidget* next : expected) {
        // The key goes to whichever widget has the focus, so each step builds on the one before.
        // It also shows that the text boxes pass Tab on instead of typing it, which a
        // QPlainTextEdit does by default.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    window->SSTab1->setCurrentIndex(1);
    // Ends with three controls that the layout table does not list.
    const QList<QWidget*> setup = {window->Check1, window->Check3, window->Check4, window->Check5, window->Check2,
                                   window->Check6, window->txtAddress, window->txtRemotePort, window->txtBindPort,
                                   window->txtTimer, window->chkOnline, window->chkUpdate, window->List1,
                                   window->txtOwnAddresses, window->cmdFindAddress, window->txtPublicAddress};
    // The first control gets the focus directly, so the loop starts with the second.
    window->Check1->setFocus();
    for (qsizetype i = 1; i < setup.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), setup[i]);
    }
}

void TestFrmMain::labelsAndFramesNeverTakeTheFocus()
{
    // NoFocus rules out clicks as well as Tab.
    const QList<QWidget*> passive = {window->Label1, window->Label2, window->Label3, window->Label4,
                                     window->Label5, window->Label6, window->Label7, window->Frame1, window->Frame2};
    for (QWidget* w : passive)
        QCOMPARE(w->focusPolicy(), Qt::NoFocus);
}

void TestFrmMain::sizeCorrectionRestoresTheSizeWithoutLooping()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    int resizes = 0;
    // Counts the window's resize events from outside. It needs no Q_OBJECT, as it only overrides a
    // virtual function.
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Resize)
                ++*count;
            // False lets the event go on to the window; true would swallow it, and the window
            // could not react to its new size.
            return false;
        }
    } counter(&resizes);
    // Installed only once the window is exposed, so the resizing that comes with showing it is not
    // counted.
    window->installEventFilter(&counter);

    // At its size already: nothing changes and no further size event follows.
    window->Form_Resize();
    QCoreApplication::processEvents();
    QCOMPARE(resizes, 0);
    QCOMPARE(window->size(), QSize(323, 449));

    // Any attempt to change the size is undone.
    window->resize(400, 500);
    QCoreApplication::processEvents();
    QCOMPARE(window->size(), QSize(323, 449));
    QVERIFY(resizes <= 2);

    // The fixed bounds alone would keep that size; a window manager may ignore them. Without
    // them, the size correction puts the size back, in a few steps.
    window->setMinimumSize(0, 0);
    // QWIDGETSIZE_MAX is Qt's value for no upper bound.
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resizes = 0;
    window->resize(400, 500);
    // At least one resize must have arrived first, otherwise the size check could pass before the
    // change took effect.
    QTRY_VERIFY_WITH_TIMEOUT(resizes >= 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(window->size(), QSize(323, 449), 5000);
    // A correction that kept setting itself off would soon pass this limit, even if the size came
    // out right.
    QVERIFY2(resizes <= 4, qPrintable(QString::number(resizes)));
    // The counter lives on the stack, while the window lives on until cleanup().
    window->removeEventFilter(&counter);
}

void TestFrmMain::closingWithoutRenderingStopsTheViewOnce()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->Lumvex->stopRenderCalls(), 0);
    QVERIFY(window->close());
    // Exactly one stop is expected although rendering was never started, so the call may not
    // depend on the render state.
    QCOMPARE(window->Lumvex->stopRenderCalls(), 1);
    QVERIFY(!window->isVisible());
    // Nothing else is touched on the way out.
    QVERIFY(window->cmdStartRender->isEnabled());
    QVERIFY(window->cmdConnect->isEnabled());
}

void TestFrmMain::modelPathJoinsTheFolderAsGiven_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");
    const QString s = QDir::separator();
    // The expected path is a plain joining of the parts with the platform's separator, with no
    // tidying up.
    QTest::newRow("plain folder") << "/opt/vellomir" << "/opt/vellomir" + s + "progs" + s + "Zadirova.mdl";
    // With "/" as the separator, the folder "/" gives "//progs/Zadirova.mdl".
    QTest::newRow("root keeps its separator") << s << s + s + "progs" + s + "Zadirova.mdl";
    QTest::newRow("trailing separator doubles") << "/opt/v" + s << "/opt/v" + s + s + "progs" + s + "Zadirova.mdl";
}

void TestFrmMain::modelPathJoinsTheFolderAsGiven()
{
    QFETCH(QString, folder);
    QFETCH(QString, path);
    QCOMPARE(BuildModelPath(folder), path);
}

void TestFrmMain::loadPlacesTheAvatarAndClearsThePendingPose()
{
    // The window is not shown in this test, so everything checked here is done by its constructor.
    QVERIFY(!window->state.PartnerPosePending);
    QVERIFY(window->state.PartnerActor != 0);
    // The view keeps the handle as a signed 32-bit number: upper bits are dropped, and a value
    // from 0x80000000 up turns negative, as 0xFFFFFFFF becomes -1. The casts repeat that, so the
    // comparison holds for large handles.
    QCOMPARE(window->Lumvex->windowHandle(), std::int32_t(std::uint32_t(window->winId())));
    QVERIFY(window->state.ReceiveBuffer.empty());
    QCOMPARE(window->state.LocalPoseAddress, std::uintptr_t(0));
    // The list starts empty; the view's own announcement is its first line.
    QVERIFY(window->List1->count() >= 1);
    QVERIFY(window->List1->item(0)->text().startsWith("Lumvex"));
}

void TestFrmMain::connectProblemLeavesTheWindowWorking()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Not a number, so connecting fails before a partner is needed.
    window->txtRemotePort->setText("x");
    QTest::mouseClick(window->cmdConnect, Qt::LeftButton);
    // The box can be looked up here only because the click has returned; one opened with exec()
    // would hold the test inside mouseClick().
    auto* box = window->findChild<QMessageBox*>("connectProblem");
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(box->windowModality(), Qt::NonModal);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // The window takes clicks while the box is up: a second try replaces the box.
    window->txtRemotePort->setText("y");
    QTest::mouseClick(window->cmdConnect, Qt::LeftButton);
    // Waits, since the first box may be deleted only when events are processed. From the second
    // click on, the pointer box may dangle, so the box is looked up again below.
    QTRY_COMPARE(window->findChildren<QMessageBox*>().size(), 1);
    QVERIFY(window->findChild<QMessageBox*>("connectProblem")->text().contains("\"y\""));
    // The window must also close while the problem box is still open.
    QVERIFY(window->close());
}

void TestFrmMain::theViewShowsTheSceneFromTheFirstPicture()
{
    // Nothing is drawn for a window not yet shown: the start does not wait for it.
    QCOMPARE(lumvex::Testing::framesDrawn(*window->Lumvex), 0);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // One picture appears without Start Render having been pressed.
    QTRY_COMPARE(lumvex::Testing::framesDrawn(*window->Lumvex), 1);
    // The courtyard in its many colours, not a black or an empty box.
    const QImage shown = window->Lumvex->grab().toImage();
    // Every third pixel each way is enough: at 321 x 217 pixels that makes 107 x 73 = 7811
    // samples, while a view of one colour would leave a single entry.
    QSet<QRgb> colours;
    for (int y = 0; y < shown.height(); y += 3)
        for (int x = 0; x < shown.width(); x += 3)
            colours.insert(shown.pixel(x, y));
    QVERIFY2(colours.size() > 200, qPrintable(QString::number(colours.size())));
}

// This macro fixes 96 dots per inch, so the fonts do not follow the desktop's resolution, and it
// runs the private slots in the order of their declaration.
QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"
