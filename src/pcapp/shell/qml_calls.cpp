/*
 * Both functions look a method up by its signature in the object's meta-object at run time and
 * then work through the QMetaMethod found, so a wrong name shows up as false and not as a build
 * error. CallQml derives the signature from the number of arguments; ConnectByName gets both
 * signatures from its caller.
 */
#include "pcapp/shell/qml_calls.h"

#include <QMetaMethod>
#include <QObject>

namespace {

// Normalising removes needless spaces and the like, so "f( QVariant )" finds "f(QVariant)". The
// search covers inherited methods, signals and slots too, and gives -1 when nothing matches.
int FindMethod(const QObject* object, const QByteArray& signature) {
  return object->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(signature.constData()).constData());
}

}  // namespace

bool CallQml(QObject* object, const char* name, const QVariantList& arguments, QVariant* result) {
  // The limit goes with the size of the array below and with the switch, whose default case stands
  // for four arguments; raising it means changing all three.
  if (!object || arguments.size() > 4) return false;
  // Every parameter counts as a QVariant, so the name and the argument count fix the signature:
  // "f" with two arguments becomes "f(QVariant,QVariant)". A method declared with another count or
  // with other types is not found.
  QByteArray signature = QByteArray(name) + '(';
  for (qsizetype i = 0; i < arguments.size(); ++i) signature += i == 0 ? "QVariant" : ",QVariant";
  signature += ')';
  const int index = FindMethod(object, signature);
  if (index < 0) return false;
  const QMetaMethod method = object->metaObject()->method(index);
  QVariant answer;
  QVariant a[4];
  for (qsizetype i = 0; i < arguments.size(); ++i) a[i] = arguments[i];
  bool called = false;
  // The return argument has to match the method's return type, so a method without a result is
  // invoked without one. The direct connection runs the method inside the call, which is why the
  // answer is there when invoke returns.
  const bool returns = method.returnType() != QMetaType::Void;
  switch (arguments.size()) {
    case 0:
      called = returns ? method.invoke(object, Qt::DirectConnection, Q_RETURN_ARG(QVariant, answer))
                       : method.invoke(object, Qt::DirectConnection);
      break;
    case 1:
      called = returns ? method.invoke(object, Qt::DirectConnection, Q_RETURN_ARG(QVariant, answer), Q_ARG(QVariant, a[0]))
                       : method.invoke(object, Qt::DirectConnection, Q_ARG(QVariant, a[0]));
      break;
    case 2:
      called = returns ? method.invoke(object, Qt::DirectConnection, Q_RETURN_ARG(QVariant, answer), Q_ARG(QVariant, a[0]),
                                       Q_ARG(QVariant, a[1]))
                       : method.invoke(object, Qt::DirectConnection, Q_ARG(QVariant, a[0]), Q_ARG(QVariant, a[1]));
      break;
    case 3:
      called = returns ? method.invoke(object, Qt::DirectConnection, Q_RETURN_ARG(QVariant, answer), Q_ARG(QVariant, a[0]),
                                       Q_ARG(QVariant, a[1]), Q_ARG(QVariant, a[2]))
                       : method.invoke(object, Qt::DirectConnection, Q_ARG(QVariant, a[0]), Q_ARG(QVariant, a[1]),
                                       Q_ARG(QVariant, a[2]));
      break;
    default:
      called = returns ? method.invoke(object, Qt::DirectConnection, Q_RETURN_ARG(QVariant, answer), Q_ARG(QVariant, a[0]),
                                       Q_ARG(QVariant, a[1]), Q_ARG(QVariant, a[2]), Q_ARG(QVariant, a[3]))
                       : method.invoke(object, Qt::DirectConnection, Q_ARG(QVariant, a[0]), Q_ARG(QVariant, a[1]),
                                       Q_ARG(QVariant, a[2]), Q_ARG(QVariant, a[3]));
      break;
  }
  // On failure *result keeps what the caller put there; after a method without a result it becomes
  // an invalid variant.
  if (called && result) *result = answer;
  return called;
}

bool ConnectByName(QObject* sender, const char* signal, QObject* receiver, const char* method) {
  if (!sender || !receiver) return false;
  const int from = FindMethod(sender, signal);
  const int to = FindMethod(receiver, method);
  if (from < 0 || to < 0) return false;
  const QMetaMethod signalMethod = sender->metaObject()->method(from);
  // The lookup also finds slots and invokable methods, which cannot be the source of a connection.
  if (signalMethod.methodType() != QMetaMethod::Signal) return false;
  const QMetaMethod target = receiver->metaObject()->method(to);
  // The target may take fewer arguments than the signal sends, but those it takes must match from
  // the first on.
  if (!QMetaObject::checkConnectArgs(signalMethod, target)) return false;
  return static_cast<bool>(QObject::connect(sender, signalMethod, receiver, target));
}
