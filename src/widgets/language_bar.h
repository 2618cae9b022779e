#pragma once

#include "models/subject.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>
#include <functional>

class PreferencesStore;
class QHBoxLayout;
class Spinner;
class VideoService;

// The bar along the bottom of the home screen: one item per language with its
// number of subjects; a tap switches the home screen to that language. The
// languages come from the lesson catalogue, the lessons watched from the
// learner's preferences.
class LanguageBar : public QWidget {
    Q_OBJECT
public:
    using OnLanguageSelected = std::function<void(const QString &language)>;

    LanguageBar(VideoService &videos, PreferencesStore &preferences, QString selectedLanguage,
                OnLanguageSelected onLanguageSelected, QWidget *parent = nullptr);

    void setSelectedLanguage(const QString &language);
    QCoro::Task<void> refresh();
    // The items again, with the number of lessons the learner has watched.
    void refreshProgress();

    bool isLoading() const { return m_isLoading; }
    QStringList languages() const { return m_languages; }
    // "1 sujet", "12 sujets"; empty without subjects.
    static QString badgeText(const LanguageStatus *status);
    // "0/1 vu", "2/6 vus": the subjects watched among those there are.
    static QString watchedText(int watched, int total);

    // The bar's height: 80 pixels, or what a name on two lines needs.
    void fitHeight();
    static constexpr int barHeight = 80;

signals:
    void loaded();

private:
    QCoro::Task<void> _loadLanguagesStatus();
    void rebuild();

    VideoService &m_videos;
    PreferencesStore &m_preferences;
    QString m_selectedLanguage;
    OnLanguageSelected m_onLanguageSelected;
    QStringList m_languages;
    LanguageStatusList m_languagesStatus;
    bool m_isLoading = true;
    int m_loadGeneration = 0;
    QWidget *m_items;
    Spinner *m_spinner;
};
