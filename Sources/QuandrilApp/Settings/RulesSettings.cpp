/*
 * Builds the Never Touch pane. It has a field with Choose… and Add buttons for the user's own
 * protected paths, the list of those paths with a Remove link on each, and read-only lists of the
 * catalog's built-in protected paths and known places. A path reaches the field by typing, by
 * dropping one local file or folder, or through the chooser. add trims it and hands it to the
 * model, and showAdded rebuilds the list whenever the model reports that its extra paths changed.
 * The helpers in the anonymous namespace check drags, run the one-item dialog and lay out the
 * two-column rows.
 */
#include "QuandrilApp/Settings/RulesSettings.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>

#include "QuandrilApp/Look/Heard.h"
#include "QuandrilApp/Model/Model.h"
#include "QuandrilCore/Rules/Catalog.h"

namespace Quandril::App {

using namespace SettingsUi;

namespace {

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// The local path of a drag that carries exactly one local file or folder; empty otherwise.
QString droppedPath(const QMimeData* data)
{
    // Null data, no URLs, more than one URL or a non-local URL each give an empty string, which
    // callers treat as a refusal.
    if (!data || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return {};
    return urls.front().toLocalFile();
}

// One item, file or folder: a folder chosen with the button is taken, not opened (a double click
// still opens it).
class FileOrFolderDialog : public QFileDialog {
public:
    explicit FileOrFolderDialog(QWidget* parent)
        : QFileDialog(parent)
    {
        // Qt's own dialog is used so that the accept override below is the one that runs.
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::ExistingFile);
    }

    void accept() override
    {
        const QStringList chosen = selectedFiles();
        // QFileDialog::accept would open the selected folder; QDialog::accept closes the dialog
        // with the folder still selected.
        if (chosen.size() == 1 && QFileInfo(chosen.front()).isDir()) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

// A text on the left and what stands right of it, on one row. Two texts share the width and wrap
// when they must; a button keeps its own size.
QWidget* pathRow(QLabel* left, QWidget* right)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The left text stretches; a right-hand label stretches equally, so the two split the row's
    // width.
    layout->addWidget(left, 1);
    // qobject_cast gives null for anything that isn't a label, such as the Remove button.
    if (auto* words = qobject_cast<QLabel*>(right)) {
        words->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(words, 1);
    } else {
        layout->addWidget(right, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    return row;
}

// Takes a drag of files (accepted when it carries exactly one item) and answers true; a drag of
// text is left to the field and answers false.
bool judgeDrag(QDragMoveEvent* event)
{
    // Not a file drag, so the caller passes it on to QLineEdit's text handling.
    if (!event->mimeData()->hasUrls())
        return false;
    // A drag of several items, or of a remote one, is refused but still claimed, so the field
    // never takes its URLs as text.
    if (droppedPath(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
    return true;
}

} // namespace

ProtectedPathField::ProtectedPathField(QWidget* parent)
    : QLineEdit(parent)
{
    setAcceptDrops(true);
}

void ProtectedPathField::dragEnterEvent(QDragEnterEvent* event)
{
    // File drags were already accepted or ignored by judgeDrag; only text drags reach QLineEdit.
    if (!judgeDrag(event))
        QLineEdit::dragEnterEvent(event);
}

void ProtectedPathField::dragMoveEvent(QDragMoveEvent* event)
{
    if (!judgeDrag(event))
        QLineEdit::dragMoveEvent(event);
}

void ProtectedPathField::dropEvent(QDropEvent* event)
{
    // Text drops keep QLineEdit's behaviour and are inserted as they are.
    if (!event->mimeData()->hasUrls()) {
        QLineEdit::dropEvent(event);
        return;
    }
    const QString path = droppedPath(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    // The dropped item is the whole entry; setText alone would leave no undo step.
    selectAll();
    insert(path);
    // Focus follows the drop, so the dropped path can be edited at once.
    setFocus(Qt::OtherFocusReason);
    event->acceptProposedAction();
}

RulesSettings::RulesSettings(AppServices& services, QWidget* parent)
    : SettingsForm(parent)
    , services_(services)
{
    Model& model = services.model;
    const Mac& mac = model.mac();
    // May be null; the built-in heading then reads 0 and no places section is added.
    const Catalog* catalog = model.catalog();

    SettingsSection* adding = addSection(QStringLiteral("Add a protected path"));
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    field_ = new ProtectedPathField;
    field_->setPlaceholderText(QStringLiteral("e.g. ~/Documents/Taxes or a path you drag in"));
    // The section's header is the field's only label.
    field_->setAccessibleName(QStringLiteral("Add a protected path"));
    auto* choose = new QPushButton(QStringLiteral("Choose…"));
    add_ = new QPushButton(QStringLiteral("Add"));
    // Stays disabled until the field holds more than blanks; the textChanged handler keeps it in
    // step.
    add_->setEnabled(false);
    layout->addWidget(field_, 1);
    layout->addWidget(choose);
    layout->addWidget(add_);
    adding->addRow(row);
    adding->addRow(note(QStringLiteral("Gorrin will never touch it, or anything inside it. You can remove what you add "
                                       "here; the built-in list below can't be changed.")));
    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& typed) { add_->setEnabled(!trimmed(typed).isEmpty()); });
    connect(choose, &QPushButton::clicked, this, &RulesSettings::choose);
    connect(add_, &QPushButton::clicked, this, &RulesSettings::add);

    added_ = addSection(QStringLiteral("Protected by you"));
    showAdded();
    connect(&model, &Model::extraProtectedChanged, this, &RulesSettings::showAdded);

    const std::size_t builtInCount = catalog ? catalog->protected_.size() : 0;
    SettingsSection* builtIn = addSection(QStringLiteral("Never touched, built in (%1)").arg(builtInCount));
    if (catalog) {
        for (const Catalog::Protected& entry : catalog->protected_) {
            QLabel* path = label(text(mac.display(mac.path(entry.path))), TextStyle::body);
            QLabel* why = label(text(entry.why), TextStyle::body, Tone::secondary);
            builtIn->addRow(pathRow(path, why));
        }
        SettingsSection* places = addSection(
            QStringLiteral("What the catalog knows (%1 places)").arg(catalog->places.size()));
        for (const Catalog::Place& place : catalog->places) {
            QLabel* tier = label(text(std::string(Quandril::title(place.tier))), TextStyle::caption, Tone::secondary);
            places->addRow(pathRow(label(text(place.title), TextStyle::body), tier));
        }
    }
}

QString RulesSettings::trimmed(const QString& text)
{
    // Only spaces and tabs count as blanks: " \t~/Taxes \n" gives "~/Taxes \n", because the
    // trailing line break stops the right-hand scan.
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    // For all-blank text start meets end, and the result is empty.
    return text.mid(start, end - start);
}

std::optional<QString> RulesSettings::chooseFileOrFolder(QWidget* parent)
{
    FileOrFolderDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    // An empty name in the selection also counts as no choice.
    if (chosen.size() != 1 || chosen.front().isEmpty())
        return std::nullopt;
    return chosen.front();
}

void RulesSettings::choose()
{
    // Goes through chooser_, which is the file dialog unless setChooser replaced it; the choice
    // only fills the field, and the user still presses Add.
    if (const auto chosen = chooser_(this))
        field_->setText(*chosen);
}

void RulesSettings::add()
{
    // A path typed with blanks around it is stored without them.
    const QString entry = trimmed(field_->text());
    if (entry.isEmpty())
        return;
    // Comparing the list size before and after tells whether the model listed anything new; a path
    // it already has leaves the size unchanged.
    const std::size_t before = services_.model.extraProtected().size();
    services_.model.addProtectedPath(entry.toStdString());
    // The field is emptied whether or not the model listed anything.
    field_->clear();
    // Heard on the path it added (Tab goes on to its "Remove"); where nothing new was listed, the
    // user stays in the field.
    if (lastAdded_ && services_.model.extraProtected().size() > before)
        Look::hear(*lastAdded_);
    else
        field_->setFocus(Qt::OtherFocusReason);
}

void RulesSettings::showAdded()
{
    added_->clear();
    // Reset before rebuilding, so it only ever names a label from this build.
    lastAdded_ = nullptr;
    const Model& model = services_.model;
    for (const ProtectedPath& entry : model.extraProtected()) {
        QLabel* path = label(text(model.mac().display(entry.path)), TextStyle::body);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // After the loop this holds the label of the model's last entry.
        lastAdded_ = path;
        QPushButton* remove = Look::linkButton(QStringLiteral("Remove"));
        // Each Remove link names its path, such as "Remove ~/Taxes", so links read out by a screen
        // reader can be told apart.
        remove->setAccessibleName(QStringLiteral("Remove ") + path->text());
        connect(remove, &QPushButton::clicked, this,
                [this, stored = entry.path] { services_.model.removeProtectedPath(stored); });
        added_->addRow(pathRow(path, remove));
    }
    // The section is hidden while the user has added nothing.
    added_->setVisible(!model.extraProtected().empty());
}

} // namespace Quandril::App
