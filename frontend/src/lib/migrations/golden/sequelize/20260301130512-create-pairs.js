'use strict';

/** @type {import("sequelize-cli").Migration} */
module.exports = {
  async up(queryInterface, Sequelize) {
    await queryInterface.createTable('pairs', {
      a: {
        type: Sequelize.INTEGER,
        primaryKey: true,
        allowNull: false
      },
      b: {
        type: Sequelize.STRING(40),
        primaryKey: true,
        allowNull: false
      },
    });
    await queryInterface.addIndex('pairs', ["a","b"], { unique: true, name: 'pairs_ab' });
  },

  async down(queryInterface, Sequelize) {
    await queryInterface.dropTable('pairs');
  }
};
