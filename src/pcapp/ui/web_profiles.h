#pragma once

// The embedded browser's sign-in state: its profiles keep their cookies in
// memory, and signing out of the application must forget them too.

class QObject;

// Deletes the cookies of every browser profile among the descendants of
// `root` (none when root is null).
void DeleteWebProfileCookies(QObject* root);
