#include "frmmain.h"

#include "boxtext.h"
#include "captionfit.h"
#include "displayblocks.h"
#include "layoutstyle.h"
#include "linkstatus.h"
#include "partnercaret.h"

#include <datagramsocket.h>
#include <keystate.h>
#include <lumvex/lumvex.h>
#include <stunprobe.h>
#include <timerinterval.h>
#include <wiretext.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QResource>
#include <QResizeEvent>
#include <QTextCharFormat>
#include <QToolTip>
#include <QWindow>

namespace {

// The window's client area; the tab control fills it exactly.
constexpr int ClientWidth = 323;
constexpr int ClientHeight = 449;

const QString LackingLettersNote = QStringLiteral(
    "Your partner sees the underlined letters otherwise: their copy reads Windows-1252, which "
    "lacks them, so each goes out as \"?\" (\u00fa, \u00fe and \u00ff as u, ? and y).");

// Labels and check boxes draw nothing behind their text: they stand on the window's own
// background, in the palette's window text colour, so that light and dark themes both read.
QLabel* makeLabel(QWidget* parent, const QString& caption, int x, int y, int w, int h)
{
    auto* label = new QLabel(caption, parent);
    label->setGeometry(x, y, w, h);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    return label;
}

QCheckBox* makeCheck(QWidget* parent, const QString& caption, int x, int y, int w, int h, bool checked)
{
    auto* box = new QCheckBox(caption, parent);
    box->setGeometry(x, y, w, h);
    box->setChecked(checked);
    return box;
}

QPushButton* makeButton(QWidget* parent, const QString& caption, int x, int y, int w, int h, bool enabled)
{
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(x, y, w, h);
    button->setEnabled(enabled);
    button->setAutoDefault(false);
    return button;
}

QLineEdit* makeLine(QWidget* parent, const QString& text, int x, int y, int w, int h)
{
    auto* line = new QLineEdit(text, parent);
    line->setGeometry(x, y, w, h);
    return line;
}

TextBox* makeBox(QWidget* parent, int x, int y, int w, int h, bool enabled)
{
    auto* box = new TextBox(parent);
    box->setGeometry(x, y, w, h);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setTabChangesFocus(true);
    box->setEnabled(enabled);
    return box;
}

} // namespace

void nameBy(QLabel* label, QWidget* box)
{
    label->setBuddy(box);
    QString name = label->text();
    name.remove(u'&');
    if (name.endsWith(u':'))
        name.chop(1);
    box->setAccessibleName(name);
}

QIcon ProgramIcon()
{
    // Made of the raw pixels the build keeps beside each PNG: decoding the eight PNGs (and
    // finding the image readers first) would take a few milliseconds of the start.
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QResource pixels(QStringLiteral(":/icons/%1.argb").arg(size));
        if (pixels.compressionAlgorithm() == QResource::NoCompression && pixels.size() == qint64(size) * size * 4) {
            const QImage image(pixels.data(), size, size, size * 4, QImage::Format_ARGB32);
            icon.addPixmap(QPixmap::fromImage(image));
        } else {
            icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
        }
    }
    return icon;
}

QString BuildModelPath(const QString& programFolder)
{
    const QChar separator = QDir::separator();
    return programFolder + separator + QStringLiteral("progs") + separator + QStringLiteral("Zadirova.mdl");
}

frmMain::frmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
    , keys_(std::make_unique<KeyState>())
    , link_(std::make_unique<LinkStatus>())
{
    setWindowTitle(QStringLiteral("Vellomir"));
    // The icon goes to the window system once the window is up: its eight sizes are a third of
    // a megabyte to convert and send, which would otherwise all come before the window shows.
    // The program gives it to all its windows by then (see main()); made again for this window
    // alone, it would cost as much once more.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (QGuiApplication::windowIcon().isNull())
                setWindowIcon(ProgramIcon());
        },
        Qt::QueuedConnection);
    // The theme's window colour, not a fixed one: a dark theme's light text then stands on dark.
    setAutoFillBackground(true);
    setFixedSize(ClientWidth, ClientHeight);
    buildLayout();
    connectHandlers();
    connectLinkHandlers();
    stunServers_ = DefaultStunServerList();
    buildReach();
    // The controls keep their 96-dpi places, which were made for a narrow 8-point font: the
    // desktop's font is taken as far as every caption fits its box, and smaller only where the
    // longest one needs it.
    fitCaptions();
    Form_Load();
}

frmMain::~frmMain() = default;

QList<QWidget*> frmMain::captions() const
{
    QList<QWidget*> all;
    for (QWidget* w : findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(w);
        // A label that wraps shows its text whole at any width.
        if ((label && !label->wordWrap()) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w))
            all << w;
    }
    return all;
}

void frmMain::fitCaptions()
{
    FitFontToCaptions(*this, captions(), QApplication::font(this));
}

void frmMain::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The desktop's font changed (a new default, or another style): fit again from it.
    if (event->type() == QEvent::ApplicationFontChange && !fitting_) {
        fitting_ = true;
        fitCaptions();
        fitting_ = false;
    }
}

void frmMain::buildLayout()
{
    SSTab1 = new TabControl(this);
    SSTab1->setGeometry(0, 0, ClientWidth, ClientHeight);
    SSTab1->setAutoFillBackground(true);
    QWidget* chat = SSTab1->addTab(QStringLiteral("Chat"));
    QWidget* setup = SSTab1->addTab(QStringLiteral("Setup"));

    // ---- "Chat" ----
    Lumvex = new ::Lumvex(chat);
    Lumvex->setGeometry(0, 24, 321, 217);
    Label5 = makeLabel(chat, QStringLiteral("Out:"), 8, 248, 25, 17);
    txtOut = makeBox(chat, 40, 248, 273, 65, false);
    Label6 = makeLabel(chat, QStringLiteral("In:"), 16, 320, 17, 17);
    txtIn = makeBox(chat, 40, 320, 273, 65, true);
    partnerCaret = new PartnerCaret(txtIn);
    cmdStartRender = makeButton(chat, QStringLiteral("Start Render"), 8, 392, 105, 25, true);
    cmdStopRender = makeButton(chat, QStringLiteral("Stop Render"), 112, 392, 105, 25, false);
    cmdChangeDevice = makeButton(chat, QStringLiteral("Change Dev."), 216, 392, 97, 25, false);
    cmdConnect = makeButton(chat, QStringLiteral("Connect"), 8, 416, 153, 25, true);
    cmdDisconnect = makeButton(chat, QStringLiteral("Disconnect"), 160, 416, 153, 25, false);

    // ---- "Setup": engine switches and messages ----
    Frame1 = new QGroupBox(QStringLiteral("3D Engine Options"), setup);
    Frame1->setGeometry(8, 32, 305, 201);
    Check1 = makeCheck(Frame1, QStringLiteral("Bilinear Filtering"), 8, 32, 97, 17, true);
    Check3 = makeCheck(Frame1, QStringLiteral("Fogging"), 8, 48, 97, 17, true);
    Check4 = makeCheck(Frame1, QStringLiteral("Lightmaps"), 8, 64, 105, 17, true);
    Check5 = makeCheck(Frame1, QStringLiteral("Low -Res Mips"), 8, 80, 105, 17, false);
    Check2 = makeCheck(Frame1, QStringLiteral("Bobbing"), 8, 96, 105, 17, false);
    Check6 = makeCheck(Frame1, QStringLiteral("Show Weapon"), 8, 112, 105, 17, false);
    Label7 = makeLabel(Frame1, QStringLiteral("Engine messages"), 200, 16, 97, 17);
    List1 = new QListWidget(Frame1);
    List1->setGeometry(112, 32, 185, 160);
    // Lines wider than the list wrap instead of running out of sight.
    List1->setWordWrap(true);
    List1->setTextElideMode(Qt::ElideNone);
    List1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    List1->setResizeMode(QListView::Adjust);

    // ---- "Setup": network ----
    Frame2 = new QGroupBox(QStringLiteral("Network Options"), setup);
    Frame2->setGeometry(8, 240, 305, 169);

    Label1 = makeLabel(Frame2, QStringLiteral("Partner's IP Address:"), 72, 16, 153, 17);
    txtAddress = makeLine(Frame2, QStringLiteral("127.0.0.1"), 232, 16, 65, 19);
    Label2 = makeLabel(Frame2, QStringLiteral("Port to send to:"), 104, 40, 121, 17);
    txtRemotePort = makeLine(Frame2, QStringLiteral("2000"), 232, 40, 65, 19);
    Label3 = makeLabel(Frame2, QStringLiteral("Listen on port:"), 112, 64, 113, 17);
    txtBindPort = makeLine(Frame2, QStringLiteral("2000"), 232, 64, 65, 19);
    Label4 = makeLabel(Frame2, QStringLiteral("Auto-update frequency (1/100 sec):"), 32, 88, 193, 17);
    txtTimer = makeLine(Frame2, QStringLiteral("200"), 232, 88, 65, 19);
    chkOnline = makeCheck(Frame2, QStringLiteral("Online"), 8, 144, 105, 17, false);
    chkOnline->setEnabled(false);
    chkUpdate = makeCheck(Frame2, QStringLiteral("Auto update"), 216, 144, 81, 17, false);
    chkUpdate->setEnabled(false);

    // Frames and check boxes drawn to fit their 96-dpi boxes.
    layoutStyle_ = new LayoutStyle;
    layoutStyle_->setParent(this);
    QWidget* fitted[] = {Frame1, Frame2, Check1, Check3, Check4, Check5, Check2, Check6, chkOnline, chkUpdate};
    for (QWidget* w : fitted)
        w->setStyle(layoutStyle_);

    // ---- not visible ----
    timAutoupdate = new QTimer(this);
    timAutoupdate->setInterval(InitialTimerInterval);
    Winsock1 = new DatagramSocket(this);

    // A screen reader names each box by the caption of the label before it, and the label
    // hands the focus on to it.
    const std::pair<QLabel*, QWidget*> labelled[] = {{Label5, txtOut},        {Label6, txtIn},
                                                     {Label7, List1},         {Label1, txtAddress},
                                                     {Label2, txtRemotePort}, {Label3, txtBindPort},
                                                     {Label4, txtTimer}};
    for (const auto& [label, box] : labelled)
        nameBy(label, box);
    Lumvex->setAccessibleName(QStringLiteral("3D view"));
    Lumvex->setAccessibleDescription(QStringLiteral(
        "The courtyard as you see it, with your partner's avatar. The arrow keys walk and turn, Page Up and "
        "Page Down look up and down, keypad 1 and 3 step sideways, X jumps."));
    SSTab1->tabBar()->setAccessibleName(QStringLiteral("Tabs"));
    SSTab1->tabBar()->setAccessibleDescription(QStringLiteral("Ctrl+Tab shows the next tab."));

    // Labels and frames never take the focus; the rest take it in the order below.
    QWidget* neverFocused[] = {Label1, Label2, Label3, Label4, Label5, Label6, Label7, Frame1, Frame2};
    for (QWidget* w : neverFocused)
        w->setFocusPolicy(Qt::NoFocus);
    QWidget* order[] = {SSTab1->tabBar(), Lumvex, txtIn, txtOut, cmdDisconnect, cmdConnect, cmdStartRender,
                        cmdStopRender, cmdChangeDevice, Check1, Check3, Check4, Check5, Check2, Check6,
                        txtAddress, txtRemotePort, txtBindPort, txtTimer, chkOnline, chkUpdate, List1};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    SSTab1->tabBar()->setFocus();
}

void frmMain::connectHandlers()
{
    connect(SSTab1, &TabControl::Click, this, &frmMain::SSTab1_Click);
    connect(cmdStartRender, &QPushButton::clicked, this, &frmMain::cmdStartRender_Click);
    connect(cmdStopRender, &QPushButton::clicked, this, &frmMain::cmdStopRender_Click);
    connect(cmdChangeDevice, &QPushButton::clicked, this, &frmMain::cmdChangeDevice_Click);
    // A box whose state is set from code runs its click action too, as a user's click does.
    connect(Check1, &QCheckBox::stateChanged, this, &frmMain::Check1_Click);
    connect(Check2, &QCheckBox::stateChanged, this, &frmMain::Check2_Click);
    connect(Check3, &QCheckBox::stateChanged, this, &frmMain::Check3_Click);
    connect(Check4, &QCheckBox::stateChanged, this, &frmMain::Check4_Click);
    connect(Check5, &QCheckBox::stateChanged, this, &frmMain::Check5_Click);
    connect(Check6, &QCheckBox::stateChanged, this, &frmMain::Check6_Click);
    connect(txtOut, &QPlainTextEdit::textChanged, this, &frmMain::markLettersTheCodePageLacks);
    connect(Lumvex, &::Lumvex::OnEngineInfo, this, &frmMain::Lumvex_OnEngineInfo);
    connect(Lumvex, &::Lumvex::OnActorHit, this, &frmMain::Lumvex_OnActorHit);
    connect(Lumvex, &::Lumvex::OnBeforeAuto, this, &frmMain::Lumvex_OnBeforeAuto);
}

void frmMain::markLettersTheCodePageLacks()
{
    // The partner's copy reads Windows-1252: a letter it lacks goes out as "?", and the three
    // letters whose codes mark a message's parts as a plain stand-in. Each is underlined, so
    // the writer sees which of their words the partner sees otherwise.
    // Each character is read back from the byte it goes out as; ASCII, the most of any text,
    // goes as it is and is passed over in bulk.
    if (txtOut->isRearranging())
        return;
    const QString text = txtOut->text();
    const char16_t* const chars = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype size = text.size();
    std::vector<std::pair<int, int>> marked; // position, length
    for (qsizetype i = 0; i < size; ++i) {
        const qsizetype plain = std::find_if(chars + i, chars + size, [](char16_t c) { return c >= 0x80; }) - chars;
        if (plain == size)
            break;
        i = plain;
        const char16_t c = chars[i];
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(chars[i + 1])) {
            marked.emplace_back(int(i), 2);
            ++i;
            continue;
        }
        if (FromWindows1252(static_cast<unsigned char>(OutgoingByte(c))) != c)
            marked.emplace_back(int(i), 1);
    }
    if (marked == lackingMarked_)
        return;
    lackingMarked_ = std::move(marked);
    std::vector<std::pair<int, int>> inDocument; // start, end
    inDocument.reserve(lackingMarked_.size());
    {
        std::vector<qsizetype> ends;
        ends.reserve(lackingMarked_.size() * 2);
        for (const auto& [position, length] : lackingMarked_) {
            ends.push_back(position);
            ends.push_back(position + length);
        }
        const std::vector<int> mapped = displayblocks::DocumentPositions(*txtOut->document(), ends);
        for (std::size_t i = 0; i + 1 < mapped.size(); i += 2)
            inDocument.emplace_back(mapped[i], mapped[i + 1]);
    }
    QList<QTextEdit::ExtraSelection> selections;
    QTextCharFormat format;
    format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    format.setUnderlineColor(QColor(220, 40, 40));
    format.setToolTip(LackingLettersNote);
    for (const auto& [start, end] : inDocument) {
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(txtOut->document());
        selection.cursor.setPosition(start);
        selection.cursor.setPosition(end, QTextCursor::KeepAnchor);
        selection.format = format;
        selections << selection;
    }
    txtOut->setExtraSelections(selections);
    txtOut->setToolTip(lackingMarked_.empty() ? QString() : LackingLettersNote);
    // Said once, at the caret, the first time it happens; the marks and the tooltip stay.
    if (!lackingMarked_.empty() && !lackingSaid_ && txtOut->isVisible()) {
        lackingSaid_ = true;
        QToolTip::showText(txtOut->mapToGlobal(txtOut->cursorRect().bottomRight()), LackingLettersNote, txtOut);
    }
}

void frmMain::Form_Load()
{
    // The handle of the top-level window itself; native window ids fit in 32 bits on the
    // systems the view runs on.
    Lumvex->Initialize(std::int32_t(std::uint32_t(winId())));
    state.PartnerPosePending = false;
    const QString modelPath = BuildModelPath(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
    state.PartnerActor = Lumvex->AddActor(modelPath, 10.0f, 0.0f, -60.0f, 45);
}

void frmMain::Form_Resize()
{
    // Minimized or maximized, the size cannot be set; the window has neither button anyway.
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    if (width() != ClientWidth)
        resize(ClientWidth, height());
    if (height() != ClientHeight)
        resize(width(), ClientHeight);
}

void frmMain::Form_Unload(std::int16_t& Cancel)
{
    Lumvex->StopRender();
    Cancel = 0;
}

void frmMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Form_Resize();
}

void frmMain::closeEvent(QCloseEvent* event)
{
    std::int16_t cancel = 0;
    Form_Unload(cancel);
    if (cancel != 0)
        event->ignore();
    else
        event->accept();
}
