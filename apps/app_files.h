#pragma once
// File names in the programs' lists. A name is kept as the file system's bytes: Qt's strings hold
// Unicode, and a name that is not valid UTF-8 would come back from one as other bytes, naming no file.
#include <QByteArray>
#include <QFile>
#include <QListWidget>
#include <string>

// Lists Name, shown as the file system's encoding reads it and kept as its bytes.
inline void AddFileName(QListWidget* List, const std::string& Name) {
  auto* item = new QListWidgetItem(QFile::decodeName(QByteArray::fromStdString(Name)), List);
  item->setData(Qt::UserRole, QByteArray::fromStdString(Name));
}

// The bytes of the name listed at Index.
inline std::string FileNameAt(const QListWidget* List, int Index) {
  return List->item(Index)->data(Qt::UserRole).toByteArray().toStdString();
}
