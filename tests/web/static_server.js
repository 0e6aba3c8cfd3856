// A folder served by Python's http.server on a free port of 127.0.0.1, for
// the page's test and benchmark: resolves to { server, url } once the server
// has said which port it took. With isolated, every response carries the
// headers that make the page cross-origin isolated (as a host that sends
// them would).
'use strict';

const { spawn } = require('child_process');

const ISOLATING_SERVER = `
import functools, http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header('Cross-Origin-Opener-Policy', 'same-origin')
        self.send_header('Cross-Origin-Embedder-Policy', 'require-corp')
        super().end_headers()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=sys.argv[1]))
print('Serving HTTP on 127.0.0.1 port %d' % server.server_address[1], flush=True)
server.serve_forever()
`;

function startServer(dir, options) {
  return new Promise((resolve, reject) => {
    const args = options && options.isolated
      ? ['-u', '-c', ISOLATING_SERVER, dir]
      : ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', dir];
    const server = spawn('python3', args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let seen = '';
    server.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /port (\d+)/.exec(seen);
      if (match) resolve({ server, url: `http://127.0.0.1:${match[1]}/` });
    });
    server.on('exit', (code) => reject(new Error(`http.server ended (${code}): ${seen}`)));
  });
}

module.exports = { startServer };
