#include "QuandrilApp/MainWindow/Advisor.h"

#include <algorithm>
#include <limits>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "QuandrilApp/Look/FlowLayout.h"
#include "QuandrilApp/Look/Look.h"
#include "QuandrilApp/Look/Mascot.h"
#include "QuandrilApp/Model/Model.h"
#include "QuandrilApp/Model/TaskPool.h"
#include "QuandrilApp/Platform/AppFolders.h"
#include "QuandrilApp/Platform/AppLauncher.h"
#include "QuandrilApp/Platform/DesktopEntry.h"
#include "QuandrilCore/Platform/Basics/Unicode.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"
#include "QuandrilCore/Platform/Work/Process.h"
#include "QuandrilCore/Rules/Steam.h"

namespace Quandril::App {

namespace Advisor {

namespace {

// A library list is a few hundred bytes; anything past this is not one.
constexpr std::size_t steamFileCap = 4 * 1024 * 1024;

} // namespace

Runner processRunner(std::chrono::milliseconds limit)
{
    return [limit](const std::vector<std::string>& command) -> std::optional<std::string> {
        if (command.empty())
            return std::nullopt;
        // A tool named without its folder is looked for where the desktop's own are.
        const QString program = QStandardPaths::findExecutable(QString::fromStdString(command.front()));
        if (program.isEmpty())
            return std::nullopt;
        return Platform::runProcess(program.toStdString(), { command.begin() + 1, command.end() }, limit);
    };
}

std::optional<QString> runTool(const Runner& run, const std::vector<std::string>& command)
{
    if (!run)
        return std::nullopt;
    std::optional<std::string> output;
    try {
        output = run(command);
    } catch (...) {
        return std::nullopt;
    }
    if (!output)
        return std::nullopt;
    return QString::fromUtf8(output->data(), static_cast<qsizetype>(output->size())).trimmed();
}

int steamLibraries(const QString& text)
{
    static const QRegularExpression entry(QStringLiteral("\"path\"\\s*\"[^\"]+\""));
    qsizetype count = 0;
    for (auto it = entry.globalMatch(text); it.hasNext(); it.next())
        ++count;
    return static_cast<int>(std::clamp<qsizetype>(count, 1, std::numeric_limits<int>::max()));
}

Desktop Desktop::current()
{
    return { qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts), DefaultApps::configFolders(),
             DesktopAppLauncher::applicationFolders(), AppFolders::dataHome() + QStringLiteral("/Trash") };
}

bool Desktop::is(const QString& name) const
{
    return names.contains(name, Qt::CaseInsensitive);
}

namespace {

// The first of `ids` that names a desktop entry that can start; empty when none does.
QString firstApp(const QStringList& ids, const Desktop& desktop)
{
    for (const QString& id : ids)
        if (DesktopAppLauncher::find(desktop.applicationFolders, id))
            return id;
    return {};
}

// GNOME's "Automatically Delete Trash Content" and its period; no setting without its schema.
void readGnomeTrash(State& state, const Runner& run, const Desktop& desktop)
{
    const std::string schema = "org.gnome.desktop.privacy";
    const QString on = runTool(run, { "gsettings", "get", schema, "remove-old-trash-files" }).value_or(QString());
    if (on != QLatin1String("true") && on != QLatin1String("false"))
        return;
    state.trashSetting = TrashSetting::gnome;
    // GNOME's Settings: the usage panel up to GNOME 45, the privacy panel's page after.
    state.trashSettingsApp = firstApp({ QStringLiteral("gnome-usage-panel"), QStringLiteral("gnome-privacy-panel") },
                                      desktop);
    if (on != QLatin1String("true"))
        return;
    // "uint32 30", or "30" from an older tool.
    const auto age = runTool(run, { "gsettings", "get", schema, "old-files-age" });
    bool number = false;
    const int days = age ? age->section(u' ', -1).toInt(&number) : 0;
    if (number && days >= 0)
        state.trashAutoDelete = days;
}

// KDE's limits of the Trash, in ktrashrc's group for the user's Trash: off until set.
void readKdeTrash(State& state, const Desktop& desktop)
{
    state.trashSetting = TrashSetting::kde;
    state.trashSettingsApp = firstApp({ QStringLiteral("kcm_trash") }, desktop);
    const auto keys = desktop.configFolders.isEmpty()
        ? std::nullopt
        : DesktopEntry::readGroup(desktop.configFolders.front() + QStringLiteral("/ktrashrc"), desktop.trashFolder);
    if (!keys || DesktopEntry::boolean(keys->value(QStringLiteral("UseTimeLimit"))) != true)
        return;
    bool number = false;
    const int days = keys->value(QStringLiteral("Days"), QStringLiteral("7")).toInt(&number);
    if (number && days >= 0)
        state.trashAutoDelete = days;
}

} // namespace

State load(const Mac& mac, const AccessProbe& access, const Runner& run, const Desktop& desktop)
{
    State state;
    state.fullDiskAccess = access.hasFullDiskAccess();
    if (desktop.is(QStringLiteral("KDE")))
        readKdeTrash(state, desktop);
    else if (desktop.is(QStringLiteral("GNOME")) || desktop.is(QStringLiteral("Unity")))
        readGnomeTrash(state, run, desktop);
    for (const std::string& steam : steamFolders(mac)) {
        const auto bytes = Platform::readFile(steam + "/steamapps/libraryfolders.vdf", nullptr,
                                              { .maxBytes = steamFileCap });
        if (bytes && Platform::isValidUTF8(*bytes)) {
            state.steamLibraries = steamLibraries(QString::fromStdString(*bytes));
            break;
        }
    }
    state.mail = DefaultApps::forType(QStringLiteral("x-scheme-handler/mailto"), desktop.configFolders,
                                      desktop.applicationFolders, desktop.names);
    return state;
}

namespace {

Row trashRow(const State& state)
{
    Row row { QStringLiteral("Empty the Trash automatically"), state.trashAutoDelete.has_value(), {}, {}, {} };
    if (state.trashAutoDelete)
        row.detail = *state.trashAutoDelete == 0
            ? QStringLiteral("On: items older than an hour are removed on their own.")
            : QStringLiteral("On: items older than %1 days are removed on their own.").arg(*state.trashAutoDelete);
    else
        row.detail = QStringLiteral("Off: the Trash only empties when you empty it. Gorrin's own \"last run\" bar "
                                    "tells you what's in there.");
    if (state.trashSetting == TrashSetting::none) {
        row.on = std::nullopt;
        row.detail = QStringLiteral("This desktop has no setting for it: the Trash only empties when you empty it. "
                                    "Gorrin's own \"last run\" bar tells you what's in there.");
    }
    if (!state.trashSettingsApp.isEmpty()) {
        row.buttonTitle = state.trashSetting == TrashSetting::kde ? QStringLiteral("Open Trash Settings")
                                                                  : QStringLiteral("Open Settings");
        row.opens = state.trashSettingsApp;
    }
    return row;
}

Row mailRow(const State& state)
{
    if (!state.mail)
        return { QStringLiteral("Mail attachments"),
                 std::nullopt,
                 QStringLiteral("A mail app's own downloads can grow for years. Gorrin leaves mail stores alone "
                                "(they're never touched). No mail app opens mail links here."),
                 {},
                 {} };
    const QString& name = state.mail->name;
    return { QStringLiteral("Mail attachments"), std::nullopt,
             name + QStringLiteral("'s own downloads can grow for years. Gorrin leaves ") + name
                 + QStringLiteral("'s store alone (it's never touched), but ") + name
                 + QStringLiteral("'s settings may limit how long it keeps attachments."),
             QStringLiteral("Open ") + name, state.mail->id };
}

} // namespace

std::vector<Row> rows(const State& state)
{
    std::vector<Row> out;
    // No Full Disk Access list exists here, so the row has nothing to open.
    out.push_back({ QStringLiteral("Full Disk Access"),
                    state.fullDiskAccess,
                    state.fullDiskAccess
                        ? QStringLiteral(
                            "Granted. Gorrin can see everything, including what's tucked inside other apps' folders.")
                        : QStringLiteral("Not granted. Gorrin still works, but some folders will show as unreadable."),
                    {},
                    {} });
    out.push_back(trashRow(state));
    if (state.steamLibraries) {
        const bool several = *state.steamLibraries >= 2;
        out.push_back({ QStringLiteral("Steam's default library"), several,
                        several
                            ? QStringLiteral("More than one Steam library is set up; make sure new installs default "
                                             "to the one with room.")
                            : QStringLiteral("Only one Steam library is set up. If you have an external drive, "
                                             "Steam → Settings → Storage can add it."),
                        QStringLiteral("Open Steam"), QStringLiteral("Steam") });
    }
    out.push_back(mailRow(state));
    return out;
}

} // namespace Advisor

AdvisorView::AdvisorView(AppServices& services, Advisor::Runner runner, Advisor::Desktop desktop, QWidget* parent)
    : QWidget(parent)
    , services_(services)
    , runner_(std::move(runner))
    , desktop_(std::move(desktop))
{
    QVBoxLayout* column = Look::scrollingColumn(this);
    column->setSpacing(16);
    auto* headline = new GorrinLine(GorrinSlot::presenting, Advisor::headline, Qt::AlignTop, column->parentWidget());
    Look::setTextStyle(headline, TextStyle::title3);
    column->addWidget(headline);
    rowsColumn_ = new QVBoxLayout;
    rowsColumn_->setSpacing(16);
    column->addLayout(rowsColumn_);
    column->addStretch(1);

    // Until the first reading is in: access as the probe says, nothing else known.
    Advisor::State first;
    first.fullDiskAccess = services_.model.accessProbe()->hasFullDiskAccess();
    present(first);
    load();
}

std::vector<QPushButton*> AdvisorView::buttons() const
{
    std::vector<QPushButton*> out;
    for (int i = 0; i < rowsColumn_->count(); ++i)
        if (QWidget* card = rowsColumn_->itemAt(i)->widget())
            if (auto* button = card->findChild<QPushButton*>())
                out.push_back(button);
    return out;
}

void AdvisorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        load();
}

void AdvisorView::load()
{
    const std::uint64_t asked = ++asked_;
    ++pending_;
    TaskPool::start([mac = services_.model.mac(), access = services_.model.accessProbe(), run = runner_,
                     desktop = desktop_, view = QPointer<AdvisorView>(this), asked] {
        Advisor::State state = Advisor::load(mac, *access, run, desktop);
        // Back on the GUI thread, where the view lives and is checked.
        QMetaObject::invokeMethod(
            qApp,
            [view, asked, state] {
                if (!view)
                    return;
                --view->pending_;
                if (asked == view->asked_)
                    view->present(state);
            },
            Qt::QueuedConnection);
    });
}

void AdvisorView::present(const Advisor::State& state)
{
    state_ = state;
    while (QLayoutItem* item = rowsColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const Advisor::Row& row : Advisor::rows(state_)) {
        auto* card = new Card;
        auto* stack = new QVBoxLayout(card);
        stack->setContentsMargins(14, 14, 14, 14);
        stack->setSpacing(6);

        // The button keeps to the right, on the title's line while both fit and on one of its own
        // below it where a large font or a narrow window leaves no room.
        auto* first = new FlowLayout;
        auto* heading = new QHBoxLayout;
        if (row.on) {
            heading->addWidget(*row.on ? new SymbolView(QStringLiteral("checkmark.circle.fill"), Tone::green, 16, card)
                                       : new SymbolView(QStringLiteral("circle"), Tone::secondary, 16, card),
                               0, Qt::AlignVCenter);
        }
        auto* title = Look::plainLabel(row.title, card);
        Look::setTextStyle(title, TextStyle::body, QFont::Medium);
        heading->addWidget(title, 0, Qt::AlignVCenter);
        first->addLayoutItem(heading);
        if (!row.opens.isEmpty()) {
            auto* button = Look::linkButton(Look::buttonText(row.buttonTitle), card);
            connect(button, &QPushButton::clicked, this, [this, opens = row.opens] { services_.apps.openApp(opens); });
            first->addWidget(button);
        }
        stack->addLayout(first);

        auto* detail = Look::plainLabel(row.detail, card, true);
        Look::setTextStyle(detail, TextStyle::callout);
        Look::setTone(detail, Tone::secondary);
        stack->addWidget(detail);
        rowsColumn_->addWidget(card);
    }
}

} // namespace Quandril::App
