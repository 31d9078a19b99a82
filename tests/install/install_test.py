#!/usr/bin/env python3
"""Installs the build into a temporary prefix and checks what a user of the
library gets there: the tool's version, the tool without GMime until it
writes MIME through its module in the prefix, the package's version in each
of its files, the shared library's SONAME and exports, headers that include
nothing of the project's insides; then builds examples/consumer against the prefix
three ways (CMake package with the shared and with the static library,
pkg-config) and runs each on the bundled example, path and bytes,
comparing what they print with the build's own `kivmsg json` and the
attachments' sizes with what the module delivers for the file (through
the stand-in host, kivhost).

usage: install_test.py --build DIR --source DIR --kivmsg PATH --kivhost PATH
                       --cxx COMPILER [--cxx-flags FLAGS] [--generator G]
Exits 0 when every check passes, 1 otherwise.
"""

import argparse
import glob
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print('FAIL: ' + what)
    return ok


def run(command, **kwargs):
    process = subprocess.run(command, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             **kwargs)
    if process.returncode != 0 and kwargs.get('env') is None:
        sys.stdout.write(process.stderr.decode('utf-8', 'replace'))
    return process


def must(command, **kwargs):
    process = run(command, **kwargs)
    if process.returncode != 0:
        print('FAIL: ' + ' '.join(command))
        sys.stdout.write(process.stdout.decode('utf-8', 'replace'))
        sys.exit(1)
    return process.stdout.decode('utf-8')


def check_prefix(prefix, libdir):
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, 'pkgconfig'))
    version = must(['pkg-config', '--modversion', 'kivmsg'], env=env).strip()
    major = version.split('.')[0]
    tool = must([os.path.join(prefix, 'bin', 'kivmsg'), '--version']).strip()
    check(tool == 'kivmsg ' + version,
          'kivmsg --version says %r, kivmsg.pc %s' % (tool, version))
    with open(os.path.join(libdir, 'cmake', 'kivmsg',
                           'kivmsgConfigVersion.cmake')) as f:
        check('set(PACKAGE_VERSION "%s")' % version in f.read(),
              'the package version file is not %s' % version)

    shared = os.path.join(libdir, 'libkivmsg.so.' + major)
    check(os.path.isfile(os.path.join(libdir, 'libkivmsg.a')),
          'no static library')
    if check(os.path.exists(shared), 'no ' + shared):
        dynamic = must(['readelf', '-d', shared])
        check('Library soname: [libkivmsg.so.%s]' % major in dynamic,
              'SONAME is not libkivmsg.so.' + major)
        symbols = must(['nm', '-D', '--defined-only', '-C', shared])
        foreign = [line for line in symbols.splitlines()
                   if not re.match(r'\S+ \S (kivmsg::|KIVMSG_)', line)]
        check(not foreign, 'exported beside the API: ' + '; '.join(foreign[:5]))

    # The headers name the standard library and each other, nothing else.
    headers = glob.glob(os.path.join(prefix, 'include', 'kivmsg', '*.h'))
    check(headers, 'no headers installed')
    for header in headers:
        with open(header) as f:
            for include in re.findall(r'^#include\s+(\S+)', f.read(), re.M):
                check(include.startswith('<') or
                      include.startswith('"kivmsg/'),
                      '%s includes %s' % (os.path.basename(header), include))
    return env


def mime_text(eml):
    """`eml` with GMime's boundaries, made at random for each run, as one."""
    return re.sub(rb'=-[A-Za-z0-9+/]{20}', b'=-BOUNDARY', eml)


def check_tool(prefix, kivmsg, message):
    """The installed tool maps no GMime until it writes MIME, and then
    finds its module in the prefix and writes what the build's tool does."""
    tool = os.path.join(prefix, 'bin', 'kivmsg')
    needed = must(['readelf', '-d', tool])
    check(not re.search(r'NEEDED.*\[lib(gmime|glib|gobject|gio)', needed),
          'the installed tool links GMime or GLib: ' +
          ', '.join(re.findall(r'\[(lib[^]]+)\]', needed)))
    installed = run([tool, 'eml', message])
    if check(installed.returncode == 0,
             'the installed tool: eml: exit %d, %r'
             % (installed.returncode, installed.stderr[:300])):
        built = run([kivmsg, 'eml', message])
        check(mime_text(installed.stdout) == mime_text(built.stdout),
              'the installed tool writes other MIME than the build\'s')


def build_consumers(args, prefix, libdir, env, work):
    source = os.path.join(args.source, 'examples', 'consumer')
    flags = shlex.split(args.cxx_flags)
    programs = {}
    for name, static in (('cmake-shared', 'OFF'), ('cmake-static', 'ON')):
        folder = os.path.join(work, name)
        must(['cmake', '-S', source, '-B', folder, '-G', args.generator,
              '-DCMAKE_PREFIX_PATH=' + prefix,
              '-DCMAKE_CXX_COMPILER=' + args.cxx,
              '-DCMAKE_CXX_FLAGS=' + args.cxx_flags,
              '-DCMAKE_EXE_LINKER_FLAGS=' + args.cxx_flags,
              '-DKIVMSG_STATIC=' + static])
        must(['cmake', '--build', folder])
        programs[name] = os.path.join(folder, 'consumer')
    pc = lambda *what: shlex.split(
        must(['pkg-config'] + list(what) + ['kivmsg'], env=env))
    programs['pkg-config'] = os.path.join(work, 'consumer-pc')
    must([args.cxx] + flags + ['-std=c++17'] + pc('--cflags') +
         [os.path.join(source, 'consumer.cpp'), '-o', programs['pkg-config']] +
         pc('--libs') + ['-Wl,-rpath,' + libdir])

    for name, program in programs.items():
        needed = must(['readelf', '-d', program])
        links = 'libkivmsg.so' in needed
        check(links == (name != 'cmake-static'),
              '%s: %s' % (name, 'links the shared library' if links
                          else 'does not link the shared library'))
    return programs


def expected_lines(kivmsg, path, sizes):
    """What the consumer prints of a message: from the tool's record the
    subject, the sender's name, the recipients' names (in any order), the
    attachments' names, with `sizes` beside them, and the message's own
    warnings, each as its kind and words."""
    record = json.loads(must([kivmsg, 'json', path]))
    names = [a['fileName'] for a in record['attachments']]
    return {
        'subject': record['subject'],
        'from': record['from']['name'],
        'recipients': sorted(r['name'] for r in record['recipients']),
        'attachments': ['%s (%d bytes)' % pair for pair in zip(names, sizes)] +
        ['(no size given)'] * (len(names) - len(sizes)),
        'warnings': ['%s: %s' % (w['kind'], w['what'])
                     for w in record['warnings'] if w['where'] == '/'],
    }


def module_sizes(kivhost, path):
    """The attachments' sizes that the module delivers for the file (its
    data ends in one zero byte of its own): another reader than the
    library's, so that the two cannot agree by sharing a fault."""
    record = json.loads(must([kivhost, path]))
    return [a['data']['len'] - 1 for a in record['attachments']]


def printed_lines(output, how):
    lines = output.splitlines()
    start = lines.index('from %s:' % how)
    block = []
    for line in lines[start + 1:]:
        if not line.startswith('  '):
            break
        block.append(line[2:])
    fields = {'recipients': [], 'attachments': [], 'warnings': []}
    for line in block:
        key, _, value = line.partition(': ')
        if key in ('to', 'cc', 'bcc', 'recipient'):
            fields['recipients'].append(value.rsplit(' <', 1)[0])
        elif key == 'attachment':
            fields['attachments'].append(value)
        elif key == 'warning':
            fields['warnings'].append(value)
        elif key == 'from':
            fields['from'] = value.rsplit(' <', 1)[0]
        else:
            fields[key] = value
    fields['recipients'].sort()
    return block, fields


def check_message(programs, kivmsg, path, sizes):
    name = os.path.basename(path)
    outputs = {}
    for how, program in programs.items():
        process = run([program, path])
        if check(process.returncode == 0,
                 '%s on %s: exit %d' % (how, name, process.returncode)):
            outputs[how] = process.stdout.decode('utf-8')
    if len(outputs) != len(programs):
        return
    first = outputs['cmake-shared']
    for how, output in outputs.items():
        check(output == first, '%s prints other than cmake-shared on %s'
              % (how, name))
    from_path, fields = printed_lines(first, 'path')
    from_bytes, _ = printed_lines(first, 'bytes')
    check(from_path == from_bytes,
          '%s: the bytes give other than the path' % name)
    expected = expected_lines(kivmsg, path, sizes)
    for key, value in expected.items():
        check(fields.get(key) == value, '%s: %s is %r, expected %r'
              % (name, key, fields.get(key), value))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    parser.add_argument('--source', required=True)
    parser.add_argument('--kivmsg', required=True)
    parser.add_argument('--kivhost', required=True)
    parser.add_argument('--cxx', required=True)
    parser.add_argument('--cxx-flags', default='')
    parser.add_argument('--generator', default='Unix Makefiles')
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix='kivmsg-install-') as work:
        prefix = os.path.join(work, 'prefix')
        must(['cmake', '--install', args.build, '--prefix', prefix])
        found = glob.glob(os.path.join(prefix, '**', 'pkgconfig', 'kivmsg.pc'),
                          recursive=True)
        if not check(len(found) == 1, 'kivmsg.pc installed %d times'
                     % len(found)):
            return 1
        libdir = os.path.dirname(os.path.dirname(found[0]))
        env = check_prefix(prefix, libdir)
        example = os.path.join(args.source, 'examples', 'example.msg')
        check_tool(prefix, args.kivmsg, example)
        programs = build_consumers(args, prefix, libdir, env, work)

        # A file that is no message: the error is a value, in words.
        not_message = os.path.join(args.source, 'README.md')
        for how, program in programs.items():
            process = run([program, not_message])
            check(process.returncode == 1 and b'BadSignature' in process.stderr,
                  '%s on a text file: exit %d, %r' % (how, process.returncode,
                                                      process.stderr[:200]))

        sizes = module_sizes(args.kivhost, example)
        if check(sizes, 'the module delivers no attachment of the example'):
            check_message(programs, args.kivmsg, example, sizes)
    print('%d failure(s)' % len(failures) if failures else 'all checks passed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
