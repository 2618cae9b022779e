/*
 * Shows how much disk the lessons and sign pictures take, and lets the learner keep a language
 * offline, delete its videos or check the stored files. The constructor builds the fixed parts;
 * reload() fills them from the two services and rebuilds the language rows, so it must run before
 * sizes appear. A completed deletion or verification is followed by a reload, which brings the
 * figures up to date. The work runs in coroutines that look at the widget through a QPointer after
 * a wait, because it may be destroyed meanwhile.
 */
#include "widgets/storage_section.h"

#include "constants/theme.h"
#include "platform/french_units.h"
#include "platform/log.h"
#include "services/secure_media_cache.h"
#include "services/video_service.h"
#include "widgets/start_detached.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QColor videoColor = Theme::info;
const QColor signColor = Theme::signsAccent;
const QColor freeColor = Theme::divider;

QString buttonStyle()
{
    return Theme::styled(QStringLiteral("QPushButton { background: @surfaceMuted; color: @textTitle; border: none; border-radius: 14px;"
                                        " padding: 6px 14px; font-size: 13px; }"
                                        "QPushButton:hover { background: @tileHover; }"
                                        "QPushButton:focus { border: 1.5px solid @primary; }"
                                        "QPushButton:disabled { color: @textFaint; }"));
}

} // namespace

// Videos, sign pictures and free space, side by side in one bar.
class SpaceBar : public QWidget {
public:
    using QWidget::QWidget;
    void setSizes(qint64 videos, qint64 signs, qint64 free)
    {
        m_videos = videos;
        m_signs = signs;
        // Free space can come in below zero, which reload() words as "inconnu"; counted as it is,
        // it would shrink the total and stretch the used parts.
        m_free = std::max<qint64>(free, 0);
        update();
    }
    QSize sizeHint() const override { return {400, 14}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF all = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath clip;
        clip.addRoundedRect(all, 7, 7);
        p.setClipPath(clip);
        p.fillRect(all, freeColor);
        const double total = double(m_videos + m_signs + m_free);
        if (total <= 0)
            return;
        // A used part never vanishes entirely: at least a sliver shows.
        const auto width = [&](qint64 bytes) { return bytes > 0 ? std::max(3.0, all.width() * double(bytes) / total) : 0.0; };
        // In a bar 399 wide, 1 GB of a total of 500 GB would come to 0.8 and is drawn 3 wide,
        // while 100 GB gets 79.8. What is left uncovered is the free part. Widened slivers can add
        // up to more than the bar; the clip path cuts what sticks out.
        const double videos = width(m_videos);
        const double signs = width(m_signs);
        p.fillRect(QRectF(all.left(), all.top(), videos, all.height()), videoColor);
        p.fillRect(QRectF(all.left() + videos, all.top(), signs, all.height()), signColor);
    }

private:
    qint64 m_videos = 0;
    qint64 m_signs = 0;
    qint64 m_free = 0;
};

// Both services are kept by reference and must outlive this widget and its running coroutines.
// Bar, legend and language rows stay empty until reload() is called.
StorageSection::StorageSection(VideoService &videos, SecureMediaCache &cache,
                               QWidget *parent)
    : QWidget(parent), m_videoService(videos), m_cache(cache)
{
    setObjectName(QStringLiteral("storageSection"));
    setAccessibleName(QStringLiteral("Stockage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *heading = new QLabel(QStringLiteral("Stockage"));
    heading->setObjectName(QStringLiteral("storageSectionHeading"));
    heading->setStyleSheet(Theme::styled(QStringLiteral("font-size: 13px; font-weight: 700; color: @textMuted; background: transparent;")));
    column->addWidget(heading);

    m_bar = new SpaceBar;
    m_bar->setObjectName(QStringLiteral("storageSpaceBar"));
    m_bar->setAccessibleName(QStringLiteral("Espace disque"));
    m_bar->setFixedHeight(14);
    column->addWidget(m_bar);
    m_legend = new QLabel;
    m_legend->setObjectName(QStringLiteral("storageLegend"));
    m_legend->setWordWrap(true);
    m_legend->setTextFormat(Qt::RichText); // our own text only: sizes and fixed words
    m_legend->setStyleSheet(Theme::styled(QStringLiteral("font-size: 13px; color: @textLegend; background: transparent;")));
    column->addWidget(m_legend);

    // The rows get a layout of their own so that reload() can empty it without touching the
    // heading, the bar or the verify button.
    auto *languagesBox = new QWidget;
    languagesBox->setObjectName(QStringLiteral("storageLanguages"));
    m_languages = new QVBoxLayout(languagesBox);
    m_languages->setContentsMargins(0, 4, 0, 4);
    m_languages->setSpacing(6);
    column->addWidget(languagesBox);

    auto *verifyRow = new QHBoxLayout;
    m_verifyButton = new QPushButton(QStringLiteral("Vérifier les fichiers"));
    m_verifyButton->setObjectName(QStringLiteral("verifyFilesButton"));
    m_verifyButton->setAccessibleName(QStringLiteral("Vérifier les fichiers"));
    m_verifyButton->setToolTip(QStringLiteral("Déchiffre chaque leçon enregistrée et télécharge à nouveau celles qui sont abîmées"));
    m_verifyButton->setCursor(Qt::PointingHandCursor);
    m_verifyButton->setStyleSheet(buttonStyle());
    connect(m_verifyButton, &QPushButton::clicked, this, [this] {
        startDetached(this, &StorageSection::verify);
    });
    verifyRow->addWidget(m_verifyButton);
    m_verifyProgress = new QProgressBar;
    m_verifyProgress->setObjectName(QStringLiteral("verifyProgress"));
    m_verifyProgress->setAccessibleName(QStringLiteral("Vérification des fichiers"));
    m_verifyProgress->setTextVisible(false);
    m_verifyProgress->setFixedHeight(8);
    m_verifyProgress->hide();
    verifyRow->addWidget(m_verifyProgress, 1);
    m_verifyResult = new QLabel;
    m_verifyResult->setObjectName(QStringLiteral("verifyResult"));
    m_verifyResult->setStyleSheet(Theme::styled(QStringLiteral("font-size: 13px; color: @success; background: transparent;")));
    verifyRow->addWidget(m_verifyResult, 1);
    column->addLayout(verifyRow);
}

QString StorageSection::verifyResult() const
{
    return m_verifyResult->text();
}

QCoro::Task<void> StorageSection::reload()
{
    QPointer<StorageSection> self(this);
    // Each call takes the next number, and only the holder of the latest goes on after the wait.
    // If call 1 is still waiting when call 2 starts, call 1 finds 2 in m_generation and leaves
    // without drawing or emitting reloaded(), so old figures cannot overwrite newer ones.
    const quint64 generation = ++m_generation;
    QList<LanguageStorage> languages;
    try {
        // A std::exception is logged and leaves the list empty: the panel is then drawn with no
        // rows and zero for the videos.
        languages = co_await m_videoService.languageStorage();
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Stockage illisible: ") + QString::fromUtf8(e.what()));
    }
    if (!self || generation != m_generation)
        co_return;

    SecureMediaCache &cache = m_cache;
    qint64 videos = 0;
    for (const LanguageStorage &language : std::as_const(languages))
        videos += language.bytes;
    const qint64 signs = cache.cachedPicturesSize();
    const qint64 free = cache.freeSpace();
    m_bar->setSizes(videos, signs, free);
    m_bar->setAccessibleDescription(QStringLiteral("Vidéos %1, panneaux %2, libre %3")
                                        .arg(frenchSize(videos), frenchSize(signs), frenchSize(free)));
    m_legend->setText(Theme::styled(QStringLiteral("<span style='color:%1'>■</span> Vidéos : %2 &nbsp; "
                                                   "<span style='color:%3'>■</span> Panneaux : %4 &nbsp; "
                                                   "<span style='color:@textFaint'>■</span> Libre sur le disque : %5"))
                          .arg(videoColor.name(), frenchSize(videos), signColor.name(), frenchSize(signs),
                               free >= 0 ? frenchSize(free) : QStringLiteral("inconnu")));

    // takeAt() hands over the layout item, but the item does not own its widget, so both are
    // released. The widget goes through deleteLater() because this reload may have been set off by
    // a button in that very row, whose click may still be under way.
    while (QLayoutItem *item = m_languages->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    for (const LanguageStorage &language : std::as_const(languages)) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("storageRow_") + language.language);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto *name = new QLabel;
        name->setObjectName(QStringLiteral("storageLanguageName"));
        name->setTextFormat(Qt::PlainText); // a language's name comes from the server
        name->setText(QStringLiteral("%1 — %2/%3 vidéos · %4")
                          .arg(language.language)
                          .arg(language.storedVideos)
                          .arg(language.subjects)
                          .arg(frenchSize(language.bytes)));
        name->setStyleSheet(Theme::styled(QStringLiteral("font-size: 14px; color: @textTitle; background: transparent;")));
        line->addWidget(name, 1);
        auto *offline = new QCheckBox(QStringLiteral("Disponible hors ligne"));
        offline->setObjectName(QStringLiteral("offlineSwitch"));
        offline->setAccessibleName(QStringLiteral("Disponible hors ligne : ") + language.language);
        // Set before toggled is connected, so that showing the stored choice does not count as the
        // learner's own and call setLanguageOffline().
        offline->setChecked(language.offline);
        const QString languageName = language.language;
        // What the switch sets going, said under the row: the download of the
        // language starts now, or waits for "Reprendre" when paused.
        auto *note = new QLabel;
        note->setObjectName(QStringLiteral("offlineNote"));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        note->setStyleSheet(Theme::styled(QStringLiteral("font-size: 12px; color: @textNote; background: transparent;")));
        note->hide();
        // The note is a sibling of the row in m_languages, and both are removed in the same
        // reload, so the pointer held here lasts as long as the switch.
        connect(offline, &QCheckBox::toggled, this, [this, languageName, note](bool on) {
            VideoService &videos = m_videoService;
            logInfo(QStringLiteral("%1 %2 hors ligne").arg(languageName, on ? QStringLiteral("gardée") : QStringLiteral("plus gardée")));
            videos.setLanguageOffline(languageName, on);
            if (!on) {
                note->clear();
                note->hide();
                return;
            }
            note->setText(videos.isPreloadPaused()
                              ? QStringLiteral("Le téléchargement est en pause : les vidéos de %1 viendront après « Reprendre ».").arg(languageName)
                              : QStringLiteral("Les vidéos de %1 se téléchargent en arrière-plan.").arg(languageName));
            note->show();
        });
        line->addWidget(offline);
        auto *remove = new QPushButton(QStringLiteral("Supprimer les vidéos"));
        remove->setObjectName(QStringLiteral("deleteVideosButton"));
        remove->setAccessibleName(QStringLiteral("Supprimer les vidéos : ") + language.language);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setStyleSheet(buttonStyle());
        remove->setEnabled(language.storedVideos > 0);
        connect(remove, &QPushButton::clicked, this, [this, languageName, remove] { askToDelete(languageName, remove); });
        line->addWidget(remove);
        m_languages->addWidget(row);
        m_languages->addWidget(note);
    }
    emit reloaded();
}

// The question is remembered in a property of the button itself. A reload builds new buttons, so
// an unconfirmed question is dropped with the old one.
void StorageSection::askToDelete(const QString &language, QPushButton *button)
{
    // The first click asks, the second one deletes.
    if (!button->property("confirming").toBool()) {
        button->setProperty("confirming", true);
        button->setText(QStringLiteral("Confirmer la suppression"));
        button->setAccessibleName(QStringLiteral("Confirmer la suppression des vidéos : ") + language);
        // The red rule is appended after the base style because, of two equal selectors, a style
        // sheet lets the later one win.
        button->setStyleSheet(buttonStyle() + Theme::styled(QStringLiteral("QPushButton { background: @error; color: white; }")));
        return;
    }
    // The lambda captures nothing: its parameters are copied into the coroutine, whereas captures
    // would die with the lambda when askToDelete() returns at the first wait. The task is dropped,
    // and QCoro lets the coroutine run on.
    auto run = [](QPointer<StorageSection> self, QString language) -> QCoro::Task<void> {
        try {
            if (!self)
                co_return;
            const qint64 freed = co_await self->m_videoService.deleteLanguageVideos(language);
            if (!self)
                co_return;
            self->m_verifyResult->setText(QStringLiteral("%1 libérés (%2)").arg(frenchSize(freed), language));
            co_await self->reload();
        } catch (...) {
        }
    };
    run(this, language);
}

QCoro::Task<void> StorageSection::verify()
{
    // The flag is set before the first wait, so a second call returns at once instead of running
    // two checks side by side.
    if (m_verifying)
        co_return;
    QPointer<StorageSection> self(this);
    m_verifying = true;
    m_verifyButton->setEnabled(false);
    m_verifyResult->clear();
    // A range of 0 to 0 makes the bar a busy indicator until the first progress report gives a
    // total.
    m_verifyProgress->setRange(0, 0);
    m_verifyProgress->show();
    VideoService::RepairReport report;
    try {
        // The callback holds a QPointer instead of this, as a check may still be reporting when
        // the widget is gone.
        std::function<void(int, int)> onProgress = [self](int done, int total) {
            if (!self)
                return;
            // A total of 0 would turn the bar back into the busy indicator, so the range ends at 1
            // at least.
            self->m_verifyProgress->setRange(0, std::max(total, 1));
            self->m_verifyProgress->setValue(done);
        };
        report = co_await m_videoService.verifyAndRepair(std::move(onProgress));
    } catch (...) {
    }
    if (!self)
        co_return;
    // The flag and button are reset before verified() goes out, so a slot asking isVerifying()
    // gets false. The sizes are refreshed after that: a listener that needs them waits for
    // reloaded().
    m_verifying = false;
    m_verifyButton->setEnabled(true);
    m_verifyProgress->hide();
    m_verifyResult->setText(QStringLiteral("%1 fichiers vérifiés, %2 réparés").arg(report.checked).arg(report.repaired));
    emit verified();
    co_await reload();
}
