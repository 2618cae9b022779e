#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>

class LinkLauncher;
class PreferencesStore;
class QGridLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class Spinner;
class VideoService;
enum class LessonState;

// What the subject grid (and the sidebar around it) uses, given by its
// screen: the lesson catalogue for the lists, the learner's preferences for
// the lessons watched, and the browser with the storage address for the
// guide video.
struct QuestionGridServices {
    VideoService &videos;
    PreferencesStore &preferences;
    LinkLauncher &links;
    QString storageBase;
};

// What the grid draws, given by its owner at every change.
struct QuestionGridParams {
    int selectedSubject = 1;
    bool isSpecialSubject = true;
    QString language;
    bool isPreloading = false;
    QSet<QString> cachedSubjectKeys;
    bool hasSpecialSubjects = false;
    bool hasStandardSubjects = false;
};

// The subjects of one language as numbered cards, in two sections: the
// learner's special subjects and the standard ones.
class SectionedQuestionGrid : public QWidget {
    Q_OBJECT
public:
    using OnQuestionSelected = std::function<void(int number, bool special)>;

    SectionedQuestionGrid(const QuestionGridServices &services, QuestionGridParams params,
                          OnQuestionSelected onQuestionSelected, QWidget *parent = nullptr);

    // New parameters; a new language loads its lists again.
    void setParams(const QuestionGridParams &params);
    const QuestionGridParams &params() const { return m_params; }

    bool isLoading() const { return m_isLoading; }
    QList<int> specialNumbers() const { return m_specialNumbers; }
    QList<int> standardNumbers() const { return m_standardNumbers; }
    bool showGuideHint() const { return m_showGuideHint; }

    // A card's state, as the rules give it.
    struct CardState {
        bool selected = false;
        bool available = false;
        bool enabled = false;
    };
    static CardState cardState(const QuestionGridParams &params, int number, bool special);
    // "Sujet 3, standard, vu": what a screen reader says of a card.
    static QString cardAccessibleName(int number, bool special, LessonState state);
    // Draws the cards again with the learner's progress as it now stands.
    void refreshProgress();

signals:
    void loaded();

private:
    QCoro::Task<void> _loadAvailableSubjects();
    void rebuild();
    QWidget *_buildSectionHeader(const QString &title, int count, const QColor &color);
    QWidget *_buildSubjectGrid(const QList<int> &numbers, bool special);
    QWidget *_buildEmptySpecialSubjectsMessage();
    void openGuideVideo();

    QuestionGridServices m_services;
    QuestionGridParams m_params;
    OnQuestionSelected m_onQuestionSelected;
    QList<int> m_specialNumbers;
    QList<int> m_standardNumbers;
    bool m_isLoading = true;
    bool m_showGuideHint = false;
    int m_loadGeneration = 0;

    QScrollArea *m_scroll;
    Spinner *m_spinner;
};
