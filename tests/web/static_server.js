// A folder served by Python's http.server on a free port of 127.0.0.1, for
// the page's test and benchmark: resolves to { server, url } once the server
// has said which port it took.
'use strict';

const { spawn } = require('child_process');

function startServer(dir) {
  return new Promise((resolve, reject) => {
    const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1',
                                     '--directory', dir], { stdio: ['ignore', 'pipe', 'pipe'] });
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
