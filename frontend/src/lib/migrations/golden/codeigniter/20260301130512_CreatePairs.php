<?php

namespace App\Database\Migrations;

use CodeIgniter\Database\Migration;

class CreatePairs extends Migration
{
    public function up()
    {
        $this->forge->addField([
            'a' => [
                'type' => 'INT',
                'constraint' => 11,
            ],
            'b' => [
                'type' => 'CHAR',
                'constraint' => 40,
            ],
        ]);
        $this->forge->addPrimaryKey(['a', 'b']);
        $this->forge->addUniqueKey(['a', 'b'], 'pairs_ab');
        $this->forge->createTable('pairs');
    }

    public function down()
    {
        $this->forge->dropTable('pairs');
    }
}
