#pragma once

// Calls from the program into its QML by name: functions of the root and of
// named items take variant arguments. A missing object or function makes the
// call do nothing (and log nothing): the QML decides what it offers.
// GUI thread only.

#include <QVariant>
#include <QVariantList>

class QObject;

// Calls `object`'s method `name` with up to four variant arguments; true when
// it was called. With `result`, the method's answer lands there.
bool CallQml(QObject* object, const char* name, const QVariantList& arguments = {}, QVariant* result = nullptr);

// Connects a signal of `sender` to a signal or method of `receiver`, both
// given by signature ("updateProgress(QVariant,QVariant,QVariant)"); false
// when either is missing or their arguments do not fit.
bool ConnectByName(QObject* sender, const char* signal, QObject* receiver, const char* method);
