'use strict';

module.exports = require('./build/Release/vorlen_manifests_parser.node');
