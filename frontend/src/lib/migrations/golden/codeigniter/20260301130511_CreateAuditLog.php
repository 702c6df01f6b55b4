<?php

namespace App\Database\Migrations;

use CodeIgniter\Database\Migration;

class CreateAuditLog extends Migration
{
    public function up()
    {
        $this->forge->addField([
            'message' => [
                'type' => 'TEXT',
                'null' => true,
            ],
            'logged_on' => [
                'type' => 'DATETIME',
            ],
        ]);
        $this->forge->createTable('audit_log');
    }

    public function down()
    {
        $this->forge->dropTable('audit_log');
    }
}
