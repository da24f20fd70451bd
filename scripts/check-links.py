#!/usr/bin/env python3
# Every relative link and picture in the project's Markdown names a file that exists, and every
# #anchor a heading of the file it points into. Run by scripts/check-format.sh.
import os, re, subprocess, sys
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
files = subprocess.run(['git', '-C', root, 'ls-files', '*.md'], capture_output=True, text=True).stdout.split()
def anchors(path):
    out = set()
    in_code = False
    for l in open(path, encoding='utf-8'):
        if l.startswith('```'): in_code = not in_code
        if in_code: continue
        m = re.match(r'#+\s+(.*)', l)
        if m:
            t = m.group(1).strip().lower()
            t = re.sub(r'[^\w\- ]', '', t)
            out.add(t.replace(' ', '-'))
    return out
bad = 0
for f in files:
    path = os.path.join(root, f)
    text = open(path, encoding='utf-8').read()
    text = re.sub(r'```.*?```', '', text, flags=re.S)
    for target in re.findall(r'\]\(([^)\s]+)\)', text):
        if re.match(r'[a-z]+:', target): continue
        file, _, anchor = target.partition('#')
        dest = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
        if not os.path.isfile(dest):
            print(f'{f}: {target}: no such file'); bad += 1
        elif anchor and dest.endswith('.md') and anchor not in anchors(dest):
            print(f'{f}: {target}: no such heading'); bad += 1
print(f'check-links: {len(files)} Markdown files, {bad} broken links')
sys.exit(1 if bad else 0)
