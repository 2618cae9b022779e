#pragma once

#include <QList>
#include <QPair>
#include <QString>

// One exam subject as the catalogue returns and stores it. Subjects are
// compared by their number alone.
struct SubjectRecord {
    int numero_sujet = 0;
    // Special subject: the video's path under the storage base. Standard
    // subject: the video's absolute URL.
    QString video_url;
    bool is_default = false; // false: special, true: standard

    bool operator==(const SubjectRecord &) const = default;
};
using SubjectList = QList<SubjectRecord>;

// The two lists of one language.
struct LanguageSubjects {
    SubjectList special;
    SubjectList standard;
};

// Server name ("francais") → its list, in the order of the server's answer.
using GroupedSubjects = QList<QPair<QString, SubjectList>>;

// How many subjects a language has, and whether it is always offered.
struct LanguageStatus {
    bool hasSubjects = false;
    int totalSubjects = 0;
    int specialSubjects = 0;
    int standardSubjects = 0;
    bool isDefault = false;

    bool operator==(const LanguageStatus &) const = default;
};
// Display name → status, in the order the languages are offered.
using LanguageStatusList = QList<QPair<QString, LanguageStatus>>;

// The numbers of a list, in its order.
QList<int> subjectNumbers(const SubjectList &subjects);
