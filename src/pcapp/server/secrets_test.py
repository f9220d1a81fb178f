#!/usr/bin/env python3
"""Where the session keeps the user's tokens, checked from outside the program.

    secrets_test.py SECRETS_HELPER

1. On a session bus of its own (dbus-run-session) with an unlocked keyring
   (gnome-keyring-daemon --unlock): the tokens are in the keyring, read back by
   secret-tool; the settings file, read by configparser, holds the nine other
   keys; no file holds a token; a later run reads them; signing out removes them.
2. Without a session bus: one log line says so, nothing lands on disk, and a
   later run finds no token.
Prints "N passed, N failed" last; exits non-zero on any failure.
"""

import configparser
import os
import shutil
import subprocess
import sys
import tempfile

HELPER = None
RESULTS = {'passed': 0, 'failed': 0}
TOKEN = 'tok-5f1e0c7a9b'
FACEBOOK_TOKEN = 'fbt-83d2aa41'
NINE = ['server', 'fullname', 'username', 'userId', 'avatarUrl', 'fbUid', 'fbUsername', 'fbName', 'fbEmail']


def check(name, condition, detail=''):
    RESULTS['passed' if condition else 'failed'] += 1
    print(('ok    ' if condition else 'FAILED ') + name + ('' if condition else ': ' + str(detail)), flush=True)


def environment(root, bus):
    env = {k: v for k, v in os.environ.items() if k != 'DBUS_SESSION_BUS_ADDRESS' or bus}
    for name, folder in [('HOME', 'home'), ('XDG_CONFIG_HOME', 'config'), ('XDG_DATA_HOME', 'data'),
                         ('XDG_CACHE_HOME', 'cache'), ('XDG_RUNTIME_DIR', 'runtime')]:
        path = os.path.join(root, folder)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    env['QT_QPA_PLATFORM'] = 'offscreen'
    return env


def helper(env, *arguments):
    run = subprocess.run([HELPER, *arguments], env=env, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        print(run.stdout + run.stderr)
    return run


def files_holding(root, texts, skip=()):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if any(path.startswith(s) for s in skip) or not os.path.isfile(path):
                continue
            with open(path, 'rb') as f:
                data = f.read()
            found += [path for t in texts if t.encode() in data]
    return found


def settings_keys(env):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(os.path.join(env['XDG_CONFIG_HOME'], 'Kelvo, Inc.', 'Kelvo.conf'), encoding='utf-8')
    return list(parser['ServerSession'].keys()) if parser.has_section('ServerSession') else []


def log_text(env):
    path = os.path.join(env['XDG_DATA_HOME'], 'Kelvo', 'log.txt')
    return open(path, encoding='utf-8', errors='replace').read() if os.path.exists(path) else ''


def tokens_printed(run):
    """The helper's token lines (the log shares its standard output)."""
    return '\n'.join(l for l in run.stdout.splitlines() if l.startswith(('token=', 'facebook='))) + '\n'


def secret_tool(env, key):
    run = subprocess.run(['secret-tool', 'lookup', 'group', 'ServerSession', 'key', key], env=env,
                         capture_output=True, text=True, timeout=60)
    return run.stdout if run.returncode == 0 else None


def with_keyring(root):
    """Runs inside dbus-run-session."""
    env = environment(root, bus=True)
    keyring = subprocess.Popen(['gnome-keyring-daemon', '--foreground', '--unlock', '--components=secrets'],
                               env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        keyring.stdin.write(b'test-keyring-password')
        keyring.stdin.close()
        for line in keyring.stdout:  # the daemon prints its variables once it serves
            if b'=' in line:
                name, _, value = line.decode().strip().partition('=')
                env[name] = value
            if line.startswith(b'GNOME_KEYRING_CONTROL'):
                break
        check('keyring: save', helper(env, 'save', TOKEN, FACEBOOK_TOKEN).returncode == 0)
        check('keyring: secret-tool reads the token', secret_tool(env, 'authToken') == TOKEN,
              secret_tool(env, 'authToken'))
        check('keyring: secret-tool reads the Facebook token', secret_tool(env, 'fbAccessToken') == FACEBOOK_TOKEN)
        keys = settings_keys(env)
        check('keyring: the settings hold the nine other keys', sorted(keys) == sorted(NINE), keys)
        check('keyring: no token under the configuration folder',
              not files_holding(env['XDG_CONFIG_HOME'], [TOKEN, FACEBOOK_TOKEN]))
        check('keyring: no token in the log', TOKEN not in log_text(env) and FACEBOOK_TOKEN not in log_text(env))
        check('keyring: no warning about the store', 'Credential store unavailable' not in log_text(env))
        loaded = helper(env, 'load')
        check('keyring: a later run reads the tokens',
              tokens_printed(loaded) == 'token=%s\nfacebook=%s\n' % (TOKEN, FACEBOOK_TOKEN), loaded.stdout)
        check('keyring: logout', helper(env, 'logout').returncode == 0)
        check('keyring: signing out removes both tokens',
              secret_tool(env, 'authToken') is None and secret_tool(env, 'fbAccessToken') is None)
    finally:
        keyring.kill()
        keyring.wait()


def without_bus(root):
    env = environment(root, bus=False)
    token = TOKEN + '-nobus'
    check('no bus: save', helper(env, 'save', token, FACEBOOK_TOKEN).returncode == 0)
    log = log_text(env)
    check('no bus: one log line says the store is unavailable', log.count('Credential store unavailable') == 1, log)
    check('no bus: no token on disk', not files_holding(root, [token, FACEBOOK_TOKEN]),
          files_holding(root, [token, FACEBOOK_TOKEN]))
    check('no bus: the settings hold the nine other keys', sorted(settings_keys(env)) == sorted(NINE),
          settings_keys(env))
    loaded = helper(env, 'load')
    check('no bus: a later run finds no token', tokens_printed(loaded) == 'token=\nfacebook=\n', loaded.stdout)


def main():
    global HELPER
    if len(sys.argv) == 4 and sys.argv[1] == '--inside':
        HELPER = sys.argv[3]
        with_keyring(sys.argv[2])
        print('%d passed, %d failed' % (RESULTS['passed'], RESULTS['failed']))
        return 1 if RESULTS['failed'] else 0
    HELPER = sys.argv[1]
    root = tempfile.mkdtemp(prefix='kelvo-secrets-')
    try:
        inside = subprocess.run(['dbus-run-session', '--', sys.executable, os.path.abspath(__file__), '--inside',
                                 os.path.join(root, 'keyring'), HELPER],
                                env=environment(os.path.join(root, 'keyring'), bus=False), capture_output=True,
                                text=True, timeout=300)
        lines = inside.stdout.splitlines()
        print('\n'.join(lines[:-1]))
        summary = lines[-1].split() if lines else []
        if len(summary) == 4 and summary[1] == 'passed,':
            RESULTS['passed'] += int(summary[0])
            RESULTS['failed'] += int(summary[2])
        else:
            check('keyring run finished', False, inside.stdout + inside.stderr)
        if inside.returncode != 0 and RESULTS['failed'] == 0:
            check('keyring run exit status', False, inside.returncode)
        without_bus(os.path.join(root, 'nobus'))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print('%d passed, %d failed' % (RESULTS['passed'], RESULTS['failed']))
    return 1 if RESULTS['failed'] else 0


if __name__ == '__main__':
    sys.exit(main())
